#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace nettest {

// An HTTP/1.1 server on 127.0.0.1 that takes one request and answers 200 with a chunked body
// that never ends. It writes from a thread of its own, as fast as the client's network thread
// takes the bytes in, whatever the client's main thread is doing: a server on the client's event
// loop would wait for it and hide a client that reads without bound. It stops when the client
// closes the connection, or once `budgetBytes` are written (a client that has read that much has
// no limit worth the name).
class EndlessChunkedServer {
 public:
  explicit EndlessChunkedServer(std::size_t chunkBytes = std::size_t{1} << 20,
                                std::size_t budgetBytes = std::size_t{64} << 20)
      : budget_(budgetBytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunkBytes);
    chunk_ = size + std::string(chunkBytes, 'x') + "\r\n";
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessChunkedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  EndlessChunkedServer(const EndlessChunkedServer&) = delete;
  EndlessChunkedServer& operator=(const EndlessChunkedServer&) = delete;

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The answer is over: the client went, or the budget ran out.
  bool ended() const { return ended_; }
  bool closedByClient() const { return closedByClient_; }
  std::size_t bytesWritten() const { return written_; }
  std::size_t budget() const { return budget_; }
  bool received() const { return received_; }
  // Waits, serving no event loop, while the client takes the reply in: until nothing could be
  // written for `quiet`, or the budget is spent. The caller's thread is held meanwhile, as a busy
  // program's main thread is, so that only the client's network thread reads.
  void waitWhileTheClientReads(std::chrono::milliseconds quiet = std::chrono::milliseconds(500),
                               std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!ended_ && written_ < budget_) {
      const std::size_t last = written_;
      // Woken by each write and by the end; a quiet spell without either ends the wait.
      const auto until = std::min(deadline, std::chrono::steady_clock::now() + quiet);
      if (!progress_.wait_until(lock, until, [&] { return ended_ || written_ != last; })) return;
    }
  }
  // The request's head and body as received.
  std::string request() const {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  // Waits for `events` on `fd` in short steps, so that the destructor is never held up.
  bool ready(int fd, short events) {
    pollfd entry{fd, events, 0};
    while (!stop_) {
      const int n = ::poll(&entry, 1, 50);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void serve() {
    if (!ready(listener_, POLLIN)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    // The head, and the body its Content-Length announces.
    std::string received;
    for (;;) {
      const auto head = received.find("\r\n\r\n");
      if (head != std::string::npos) {
        const auto field = received.find("Content-Length: ");
        const std::size_t body = field != std::string::npos && field < head
                                     ? std::stoul(received.substr(field + 16))
                                     : 0;
        if (received.size() >= head + 4 + body) break;
      }
      if (!ready(client, POLLIN)) return finish(client, false);
      char buffer[4096];
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n == 0) return finish(client, true);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      request_ = received;
    }
    received_ = true;
    std::string pending =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    std::size_t offset = 0;
    while (written_ < budget_) {
      if (offset == pending.size()) {
        pending = chunk_;
        offset = 0;
      }
      if (!ready(client, POLLOUT)) return finish(client, false);
      const ssize_t n =
          ::send(client, pending.data() + offset, pending.size() - offset, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return finish(client, true);
      offset += static_cast<std::size_t>(n);
      {
        std::lock_guard lock(mutex_);
        written_ += static_cast<std::size_t>(n);
      }
      progress_.notify_all();
    }
    finish(client, false);
  }

  void finish(int client, bool byClient) {
    {
      std::lock_guard lock(mutex_);
      closedByClient_ = byClient;
      ended_ = true;
    }
    progress_.notify_all();
    ::close(client);
  }

  std::string chunk_;
  const std::size_t budget_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> received_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> closedByClient_{false};
  std::atomic<std::size_t> written_{0};
  mutable std::mutex mutex_;  // the request, and the progress the waiter is told of
  mutable std::condition_variable progress_;
  std::string request_;
  std::thread thread_;
};

}  // namespace nettest
