/*
 * Forwards the client's calls to platform::files::ObjectSource, converting descriptors, event
 * masks and the optional queue on the way. A source is made first, then given its handler and
 * resumed.
 */
#include "QuorKit/Dependencies/DispatchSourceFileSystemObjectClient.h"

namespace QuorKit {

DispatchSourceFileSystemObjectClient DispatchSourceFileSystemObjectClient::liveValue() {
  DispatchSourceFileSystemObjectClient client;
  client.make = [](FileDescriptor fd, FileSystemEvent mask, DispatchQueue queue) {
    platform::files::ObjectSource::Poster poster;
    // The queue is captured as a raw pointer, so it must outlive every job the source posts.
    // Without a queue the poster stays empty.
    if (queue) poster = [queue](std::function<void()> job) { queue->post(std::move(job)); };
    return platform::files::ObjectSource::make(fd, mask.rawValue, std::move(poster));
  };
  client.setEventHandler = [](Source source, std::function<void()> handler) {
    source->setEventHandler(std::move(handler));
  };
  client.resume = [](Source source) { source->resume(); };
  client.cancel = [](Source source) { source->cancel(); };
  client.data = [](Source source) { return FileSystemEvent{source->data()}; };
  client.handle = [](Source source) { return FileDescriptor{source->descriptor()}; };
  return client;
}

}  // namespace QuorKit
