/*
 * Hands out the recursive lock common to holders of one defaults key, and saves a JSON file from a
 * background thread. schedule() leaves the newest document in a single slot, run() takes it out
 * and writes it with mutex_ released, and flush() waits for the two counters to meet. load() and
 * quarantine() can turn saving off.
 */
#include "Platform/Defaults/Shared.h"

#include "Platform/Concurrency/ThreadName.h"
#include "Platform/Logging/Logger.h"

namespace platform::detail {
namespace {

Logger& sharedLogger() {
  static Logger logger(logs::shared);
  return logger;
}

}  // namespace

std::shared_ptr<std::recursive_mutex> sharedKeyLock(const DefaultsStore* store,
                                                    const std::string& key) {
  // One lock per stored key, whatever type its holders read it as: a holder's write notifies
  // the others on the same thread, which the recursive lock lets through.
  static std::mutex registryMutex;
  static std::map<std::pair<const DefaultsStore*, std::string>, std::weak_ptr<std::recursive_mutex>>
      locks;
  std::lock_guard guard(registryMutex);
  // A new key gets an empty weak_ptr here and an abandoned one has expired, so both fail lock()
  // and receive a fresh mutex.
  auto& slot = locks[{store, key}];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::recursive_mutex>();
    slot = lock;
  }
  return lock;
}

void logSharedProblem(const std::string& message) {
  sharedLogger().error(message);
}

SharedFileWriter::SharedFileWriter(std::filesystem::path path) : file_(std::move(path)) {}

SharedFileWriter::~SharedFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined with mutex_ released, since run() needs it to see stopping_ and finish a pending write.
  if (thread_.joinable()) thread_.join();
}

std::optional<nlohmann::json> SharedFileWriter::load() {
  auto result = file_.read();
  switch (result.status) {
    case JsonFile::Status::missing:
      return std::nullopt;
    case JsonFile::Status::ok:
      return std::move(result.document);
    case JsonFile::Status::corrupt:
      quarantine(result.error);
      return std::nullopt;
    case JsonFile::Status::unusable:
      enabled_ = false;
      sharedLogger().error("Cannot use " + file_.path().string() + " (" + result.error +
                           "); its value is kept in memory and will not be saved");
      return std::nullopt;
  }
  return std::nullopt;
}

void SharedFileWriter::quarantine(const std::string& reason) {
  JsonFile::Lock lock(file_);
  std::string error;
  std::vector<std::filesystem::path> removed;
  if (auto aside = file_.moveAside(error, &removed)) {
    sharedLogger().error("Cannot read " + file_.path().string() + " (" + reason +
                         "); moved it to " + aside->string() + " and started from the default" +
                         removedCopiesText(removed));
    return;
  }
  std::lock_guard guard(mutex_);
  enabled_ = false;
  sharedLogger().error("Cannot read " + file_.path().string() + " (" + reason +
                       ") nor move it aside (" + error +
                       "); its value is kept in memory and will not be saved");
}

void SharedFileWriter::schedule(nlohmann::json document) {
  std::lock_guard lock(mutex_);
  // Returns before counting, so flush() does not wait for a document that will not be written.
  if (!enabled_) return;
  pending_ = std::move(document);
  ++scheduled_;
  if (!thread_.joinable())
    thread_ = std::thread([this] {
      nameThisThread("shared-write");
      run();
    });
  wake_.notify_one();
}

void SharedFileWriter::flush() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return written_ >= scheduled_; });
}

void SharedFileWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
    // Tests the slot, not stopping_, so a document still pending at shutdown is written before the
    // thread ends.
    if (!pending_) break;
    nlohmann::json document = std::move(*pending_);
    pending_.reset();
    // Read under the same lock that emptied the slot, so it covers replaced documents too: if 2, 3
    // and 4 arrive while 1 is being written, the next pass writes only 4 and moves written_ from 1
    // to 4.
    const std::uint64_t sequence = scheduled_;
    lock.unlock();
    {
      JsonFile::Lock fileLock(file_);
      std::string error;
      if (!file_.write(document, error, nullptr, -1)) {
        sharedLogger().error("Cannot save " + file_.path().string() + ": " + error);
      }
    }
    lock.lock();
    // Advances after a failed write as well, so flush() returns instead of waiting forever.
    written_ = sequence;
    done_.notify_all();
  }
  written_ = scheduled_;
  done_.notify_all();
}

}  // namespace platform::detail
