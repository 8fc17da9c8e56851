/*
 * Folds exceptions of several kinds into one variant that can be shown to the user, and gives each
 * case its text and its hash. An exception pointer is rethrown to recover its type and then goes
 * through the same chain of casts as a direct reference. The variant's index and payload drive
 * both the message and the hash.
 */
#include "Features/Global/AppError.h"

#include "Packages/MenuBarService/Public/HelpMenuSearchError.h"
#include "Platform/Foundation/Hashing.h"

namespace Tavrel {

namespace {

constexpr std::string_view kTargetAppMessage = "Failed to get the menu bar owning application.";
constexpr std::string_view kUnknownMessage = "An unknown error has occurred.";

}  // namespace

AppError AppError::init(const std::exception& error) {
  if (const auto* e = dynamic_cast<const UserScriptService::UserScriptError*>(&error)) {
    return AppError(*e);
  }
  if (const auto* e = dynamic_cast<const MenuBarService::MenuBarError*>(&error)) {
    return AppError(*e);
  }
  if (const auto* e = dynamic_cast<const MenuBarService::UnreachableAppError*>(&error)) {
    return targetApp(e->text);
  }
  if (const auto* e = dynamic_cast<const MenuBarService::MenuItemGoneError*>(&error)) {
    return targetApp(e->text);
  }
  if (const auto* e = dynamic_cast<const MenuBarService::NoHelpSearchFieldError*>(&error)) {
    return targetApp(e->what());
  }
  if (const auto* e = dynamic_cast<const AppError*>(&error)) return *e;
  return unknown();
}

AppError AppError::init(std::exception_ptr error) {
  if (!error) return unknown();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return init(e);
  } catch (...) {
    // Something thrown that does not derive from std::exception, such as an int, ends here.
    return unknown();
  }
}

// The view can point into this error's own `detail`, so it must not be kept longer than the error
// itself.
std::string_view AppError::message() const {
  return std::visit(
      [](const auto& c) -> std::string_view {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, TargetApp>) {
          return c.detail.empty() ? kTargetAppMessage : std::string_view(c.detail);
        } else if constexpr (std::is_same_v<C, Unknown>) {
          return kUnknownMessage;
        } else {
          return c.message();
        }
      },
      value);
}

// Only the start of the view is returned, without its length, so each message has to end in a null
// character, as the two literals and a std::string do.
const char* AppError::what() const noexcept {
  return message().data();
}

}  // namespace Tavrel

std::size_t std::hash<Tavrel::AppError>::operator()(const Tavrel::AppError& error) const {
  std::size_t seed = 0;
  platform::hashCombine(seed, error.value.index());
  if (const auto* e = error.userScriptError()) platform::hashCombine(seed, e->value);
  if (const auto* e = error.menuBarError()) platform::hashCombine(seed, e->value);
  if (const auto* e = std::get_if<Tavrel::AppError::TargetApp>(&error.value)) {
    platform::hashCombine(seed, e->detail);
  }
  return seed;
}
