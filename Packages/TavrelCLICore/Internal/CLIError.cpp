/*
 * Reduces whatever a command threw to one CLIError with its message settled at construction.
 * toCLIError rethrows the held exception and sorts it by type, and the constructor then picks a
 * fixed text, the menu bar error's own text or the detail passed in. The exception pointer must
 * not be null.
 */
#include "Packages/TavrelCLICore/Internal/CLIError.h"

namespace TavrelCLICore {

CLIError::CLIError(Case c, std::optional<MenuBarService::MenuBarError> error, std::string detail)
    : case_(c), menuBarError_(error) {
  switch (c) {
    case Case::menuBar:
      // Reads the optional without a check, so this case has to be built with an error.
      message_ = std::string(error->message());
      break;
    case Case::invalidApp:
      message_ = "Failed to get the menu bar owning application.";
      break;
    case Case::invalidPredicate:
    case Case::noDisplay:
    case Case::unreachableApp:
    case Case::menuChanged:
    case Case::noItem:
      message_ = std::move(detail);
      break;
    case Case::unknown:
      message_ = "An unknown error has occurred.";
      break;
  }
}

CLIError toCLIError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CLIError& e) {
    return e;
  } catch (const MenuBarService::MenuBarError& e) {
    return CLIError::menuBar(e);
  } catch (const MenuBarService::InvalidRuleError& e) {
    return CLIError::invalidPredicate(e.what());
  } catch (const MenuBarService::UnreachableAppError& e) {
    return CLIError::unreachableApp(e.what());
  } catch (const MenuBarService::MenuItemGoneError& e) {
    return CLIError::menuChanged(e.what());
  } catch (...) {
    return CLIError::unknown();
  }
}

}  // namespace TavrelCLICore
