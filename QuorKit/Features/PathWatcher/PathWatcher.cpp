/*
 * Delivers file-system changes as async streams, for one path through a file descriptor and a
 * dispatch source, or for several paths through an event stream. Both live functions make the
 * stream, set up the watch, forward events through the continuation, and register a termination
 * handler that takes the watch down. When opening the path, creating the event stream or starting
 * it fails, the caller still gets a stream, already finished with the error.
 */
#include "QuorKit/Features/PathWatcher/PathWatcher.h"

#include <array>
#include <memory>
#include <utility>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/FSEventStreamClient.h"
#include "QuorKit/Dependencies/FileDescriptorClient.h"

namespace QuorKit {

namespace {

using F = PathWatcherEvent::Flag;

struct FlagName {
  std::uint32_t value;
  std::string_view name;
};
// clang-format off
constexpr std::array<FlagName, 24> kFlagNames = {{
  {F::none, "none"}, {F::mustScanSubDirs, "mustScanSubDirs"}, {F::userDropped, "userDropped"},
  {F::kernelDropped, "kernelDropped"}, {F::eventIdsWrapped, "eventIdsWrapped"},
  {F::historyDone, "historyDone"}, {F::rootChanged, "rootChanged"}, {F::mount, "mount"},
  {F::unmount, "unmount"}, {F::itemCreated, "itemCreated"}, {F::itemRemoved, "itemRemoved"},
  {F::itemInodeMetaMod, "itemInodeMetaMod"}, {F::itemRenamed, "itemRenamed"},
  {F::itemModified, "itemModified"}, {F::itemFinderInfoMod, "itemFinderInfoMod"},
  {F::itemChangeOwner, "itemChangeOwner"}, {F::itemXattrMod, "itemXattrMod"},
  {F::itemIsFile, "itemIsFile"}, {F::itemIsDir, "itemIsDir"},
  {F::itemIsSymlink, "itemIsSymlink"}, {F::ownEvent, "ownEvent"},
  {F::itemIsHardlink, "itemIsHardlink"}, {F::itemIsLastHardlink, "itemIsLastHardlink"},
  {F::itemCloned, "itemCloned"},
}};
// clang-format on

const char* errorText(PathWatcherErrorCode code) {
  // There is no default case, so a compiler that checks enum switches can point out a new code;
  // the return below covers values outside the enum.
  switch (code) {
    case PathWatcherErrorCode::streamCreationFailed:
      return "streamCreationFailed";
    case PathWatcherErrorCode::streamStartFailed:
      return "streamStartFailed";
    case PathWatcherErrorCode::unsupportedFlags:
      return "unsupportedFlags";
  }
  return "unknown";
}

PathWatcherClient::EventSets liveWatchPath(std::filesystem::path path, FileSystemEvent mask,
                                           DispatchQueue queue) {
  auto made = PathWatcherClient::EventSets::makeStream();
  auto& stream = made.stream;
  auto out = made.continuation;  // captured below, so not a structured binding
  auto files = platform::dependency<FileDescriptorClient>();
  auto sources = platform::dependency<DispatchSourceFileSystemObjectClient>();
  FileDescriptor fd = -1;
  try {
    fd = files.open(path, AccessMode::readOnly, OpenOptions{OpenOptions::eventOnly});
  } catch (...) {
    // No source exists yet and no descriptor was opened, so this path registers no termination
    // handler.
    out.finish(std::current_exception());
    return std::move(stream);
  }
  auto source = sources.make(fd, mask, queue);
  // The handler reaches the source weakly: the source owns the handler.
  std::weak_ptr<platform::files::ObjectSource> weakSource = source;
  sources.setEventHandler(source, [sources, weakSource, out] {
    if (auto strong = weakSource.lock()) out.yield(sources.data(strong));
  });
  // Resumed once the handler is in place, so that the first change already has somewhere to go.
  sources.resume(source);
  // This handler holds the strong reference that keeps the source alive after the function
  // returns; the event handler's weak one could not.
  out.onTermination([sources, files, source](platform::StreamTermination) {
    // Cancelled before the descriptor is closed, so the source is not left on a closed number that
    // a later open may reuse.
    sources.cancel(source);
    // A failed close is dropped, because the stream is ending and can no longer carry an error.
    try {
      files.close(sources.handle(source));
    } catch (...) {
    }
  });
  return std::move(stream);
}

PathWatcherClient::EventBatches liveWatchPathsRecursively(std::vector<std::string> paths,
                                                          double latency, DispatchQueue queue,
                                                          std::optional<std::uint64_t> since,
                                                          std::optional<PathWatcherFlag> flags) {
  auto made = PathWatcherClient::EventBatches::makeStream();
  auto& stream = made.stream;
  auto out = made.continuation;  // captured below, so not a structured binding
  // useCFTypes is added whatever the caller asks for; without flags it is the only one set.
  const std::uint32_t creationFlags = (flags ? flags->rawValue : 0) | PathWatcherFlag::useCFTypes;
  if (creationFlags & PathWatcherFlag::useExtendedData) {
    out.finish(std::make_exception_ptr(PathWatcherError(PathWatcherErrorCode::unsupportedFlags)));
    return std::move(stream);
  }
  auto events = platform::dependency<FSEventStreamClient>();
  auto callback = [out](std::vector<FSEventStreamEvent> batch) {
    std::vector<PathWatcherEvent> converted;
    converted.reserve(batch.size());
    // The callback owns the batch, so paths are moved out of it. One incoming batch becomes one
    // stream element, which keeps its grouping and order.
    for (auto& e : batch) converted.push_back({std::move(e.path), F(e.flags), e.id});
    out.yield(std::move(converted));
  };
  // Without a starting id only events from now on are reported; an earlier id asks for the history
  // since then.
  auto fsStream =
      events.create(std::move(callback), std::move(paths),
                    since.value_or(kFSEventStreamEventIdSinceNow), latency, creationFlags);
  if (!fsStream) {
    out.finish(
        std::make_exception_ptr(PathWatcherError(PathWatcherErrorCode::streamCreationFailed)));
    return std::move(stream);
  }
  // The queue is set before the start, because an FSEvents stream must be scheduled before it can
  // start.
  events.setDispatchQueue(fsStream, queue);
  if (!events.start(fsStream)) {
    out.finish(std::make_exception_ptr(PathWatcherError(PathWatcherErrorCode::streamStartFailed)));
    return std::move(stream);
  }
  // Stopping releases the watch; the handler's copy of the reference goes with the handler,
  // which the stream drops once it has run, so nothing of a stopped watch stays behind.
  out.onTermination([events, fsStream](platform::StreamTermination) { events.stop(fsStream); });
  return std::move(stream);
}

}  // namespace

std::string PathWatcherEvent::Flag::description() const {
  std::string text;
  for (const auto& [value, name] : kFlagNames) {
    // All bits of a row must be present, so a value made of several bits is not named when just
    // one of them is set. Names come out in table order.
    if ((value & rawValue) != value) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// The message is the code's name; the code itself is kept so that callers can tell failures apart
// without comparing text.
PathWatcherError::PathWatcherError(PathWatcherErrorCode c)
    : std::runtime_error(errorText(c)), code(c) {}

PathWatcherClient PathWatcherClient::liveValue() {
  return PathWatcherClient{liveWatchPath, liveWatchPathsRecursively};
}

PathWatcherClient PathWatcherClient::testValue() {
  using platform::unimplemented;
  PathWatcherClient c;
  c.watchPath = unimplemented<EventSets(std::filesystem::path, FileSystemEvent, DispatchQueue)>(
      "PathWatcherClient.watchPath");
  c.watchPathsRecursively =
      unimplemented<EventBatches(std::vector<std::string>, double, DispatchQueue,
                                 std::optional<std::uint64_t>, std::optional<PathWatcherFlag>)>(
          "PathWatcherClient.watchPathsRecursively");
  return c;
}

}  // namespace QuorKit
