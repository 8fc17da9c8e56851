/*
 * Keeps the list of enabled layouts, and switches to the preferred one and back. `start` reads the
 * list and spawns a listener that reads it again at each change notification, yielding a sorted
 * copy every time. The other methods look layouts up in that list, so before the first `start`
 * there is no layout to find and activation selects nothing. Activation remembers the current
 * layout's ID in `previous_`, and restoration uses it once and clears it.
 */
#include "QuorKitPrivate/InputSourceKit/Internal/InputSourceService.h"

#include <algorithm>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Defaults/Shared.h"
#include "Platform/Foundation/Unicode.h"
#include "QuorKitPrivate/InputSourceKit/InputSourceServiceClient.h"

namespace QuorKitPrivate {

PreferredInputSourceStore PreferredInputSourceStore::standard() {
  // Both closures hold a copy of this handle, so they read and write the same stored key.
  platform::Shared<std::optional<std::string>> shared(
      platform::AppStorageKey<std::optional<std::string>>{std::string(kPreferredInputSourceIDKey),
                                                          std::nullopt});
  return {[shared] { return shared.get(); },
          [shared](std::optional<std::string> id) mutable { shared.set(std::move(id)); }};
}

InputSourceService::InputSourceService(
    std::shared_ptr<QuorKit::TextInputSourcesClientProtocol> client,
    PreferredInputSourceStore preferred, QuorKit::DistributedNotificationCenterClient notifications)
    : client_(std::move(client)),
      preferred_(std::move(preferred)),
      notifications_(std::move(notifications)) {}

std::optional<std::string> InputSourceService::stringProperty(const QuorKit::InputSourceRef& source,
                                                              const std::string& key) const {
  auto value = client_->getInputSourceProperty(source, key);
  if (!value) return std::nullopt;
  // A property of another type counts as missing, so callers have one empty case to handle.
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return std::nullopt;
}

void InputSourceService::makeSourceList() {
  const QuorKit::InputSourceFilter filter{
      {QuorKit::kTISPropertyInputSourceIsEnabled, true},
      {QuorKit::kTISPropertyInputSourceIsSelectCapable, true},
      {QuorKit::kTISPropertyInputSourceType, QuorKit::kTISTypeKeyboardLayout},
      {QuorKit::kTISPropertyInputSourceCategory, QuorKit::kTISCategoryKeyboardInputSource},
  };
  auto sources = client_->createInputSourceList(filter, false);
  std::map<std::string, Entry> list;
  // A failed read is treated as an empty list here, so `list_` ends up empty; the failure itself
  // is told apart further down through `sources`.
  for (const auto& source : sources.value_or(std::vector<QuorKit::InputSourceRef>{})) {
    auto id = stringProperty(source, QuorKit::kTISPropertyInputSourceID);
    // A source without an ID or a name could not be looked up or shown, so it is left out.
    if (!id) continue;
    auto name = stringProperty(source, QuorKit::kTISPropertyLocalizedName);
    if (!name) continue;
    list.insert_or_assign(*id, Entry{source, InputSource{*id, *name}});
  }
  list_ = std::move(list);
  // A list that could not be read (no X server for a moment) says nothing about the preferred
  // layout: only a list that was read and lacks it erases the preference.
  if (!sources) return;
  auto preferredID = preferred_.get();
  // With "xkb:de" preferred and a fresh list holding only "xkb:us", the preference is erased and
  // the remembered layout dropped, since there is no longer an activation to undo.
  if (preferredID && !list_.contains(*preferredID)) {
    preferred_.set(std::nullopt);
    previous_.reset();
  }
}

std::vector<InputSource> InputSourceService::sortedList() const {
  std::vector<InputSource> out;
  out.reserve(list_.size());
  for (const auto& [id, entry] : list_) out.push_back(entry.value);
  // Names are compared in NFC, so an accented letter sorts the same whether stored as one code
  // point or as letter plus combining mark. The map hands entries over in ID order, and the stable
  // sort keeps that order for equal names.
  std::stable_sort(out.begin(), out.end(), [](const InputSource& a, const InputSource& b) {
    return platform::unicode::nfc(a.name) < platform::unicode::nfc(b.name);
  });
  return out;
}

platform::AsyncStream<std::vector<InputSource>> InputSourceService::start() {
  auto [stream, continuation] = platform::AsyncStream<std::vector<InputSource>>::makeStream();
  makeSourceList();
  // Yielded before the listener is spawned, so the consumer's first value does not wait for a
  // notification.
  continuation.yield(sortedList());
  // The listener holds the service weakly and locks it only to handle a notification, so a waiting
  // listener does not keep the service alive.
  std::weak_ptr<InputSourceService> weak = weak_from_this();
  auto notifications = notifications_;
  auto listener = platform::spawn(
      [](std::weak_ptr<InputSourceService> weak,
         QuorKit::DistributedNotificationCenterClient notifications,
         platform::AsyncStream<std::vector<InputSource>>::Continuation continuation)
          -> platform::Task<void> {
        if (weak.expired()) co_return;
        auto changes =
            notifications.notifications(QuorKit::kTISNotifyEnabledKeyboardInputSourcesChanged);
        for (;;) {
          auto next = co_await changes.next();
          if (!next) co_return;
          auto self = weak.lock();
          if (!self) co_return;
          self->makeSourceList();
          continuation.yield(self->sortedList());
        }
      }(weak, notifications, continuation),
      platform::mainExecutor());
  // Ties the listener to its stream: once the stream ends, the task is cancelled and stops
  // rebuilding the list.
  continuation.onTermination(
      [listener](platform::StreamTermination) mutable { listener.cancel(); });
  return std::move(stream);
}

std::optional<InputSource> InputSourceService::getPreferredInputSource() const {
  auto id = preferred_.get();
  if (!id) return std::nullopt;
  // A stored ID that is not in the current list gives no result, but it stays stored.
  auto it = list_.find(*id);
  if (it == list_.end()) return std::nullopt;
  return it->second.value;
}

void InputSourceService::setPreferredInputSource(std::optional<InputSource> source) {
  // Stores the ID alone and switches nothing; the choice is used at the next activation.
  preferred_.set(source ? std::optional<std::string>(source->id) : std::nullopt);
}

// With "us" current and "de" preferred, the first call remembers "us" and selects "de". A second
// call finds "de" current and returns early, so "us" is still what the restoration selects.
void InputSourceService::activatePreferredSource() {
  auto preferredID = preferred_.get();
  if (!preferredID) {
    previous_.reset();
    return;
  }
  auto preferred = list_.find(*preferredID);
  if (preferred == list_.end()) {
    previous_.reset();
    return;
  }
  // Stays empty if the current layout or its ID can't be read. It then differs from the preferred
  // ID, so the switch still happens, but with no layout to restore.
  std::optional<std::string> currentID;
  if (auto current = client_->copyCurrentKeyboardInputSource()) {
    currentID = stringProperty(current, QuorKit::kTISPropertyInputSourceID);
  }
  if (currentID == preferredID) {
    // A second activation before the restoration finds the preferred layout current: the layout
    // remembered by the first one is still the one to restore.
    return;
  }
  previous_ = currentID;
  (void)client_->selectInputSource(preferred->second.ref);
}

void InputSourceService::restorePreviousSource() {
  // If the preference was cleared while the preferred layout was active, or the remembered one has
  // left the list, the current layout stays.
  if (preferred_.get() && previous_) {
    if (auto it = list_.find(*previous_); it != list_.end()) {
      (void)client_->selectInputSource(it->second.ref);
    }
  }
  // Cleared whether or not a switch was made, so a second restoration does nothing.
  previous_.reset();
}

}  // namespace QuorKitPrivate
