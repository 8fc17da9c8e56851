#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

#include "QuorKitPrivate/NetworkKit/LimitedRequest.h"
#include "QuorKitPrivate/NetworkKit/Tests/EndlessChunkedServer.h"
#include "QuorKitPrivate/NetworkKit/Tests/TestHTTPServer.h"

namespace {

using namespace QuorKitPrivate;
using nettest::Answer;
using nettest::TestHTTPServer;
using namespace std::chrono_literals;
using Reason = RequestStop::Reason;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "QuorKitPrivateNetworkKitTests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 30s) {
  QDeadlineTimer timer(deadline);
  while (!done() && !timer.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(ServiceAddresses, PlainHttpStaysOnThisMachineAndRedirectsNeverDowngrade) {
  struct Case {
    const char* url;
    bool permitted;
  };
  const Case cases[] = {
      {"https://updates.example.org/appcast.xml", true},
      {"http://127.0.0.1:8080/feed", true},
      {"http://127.0.0.2/feed", true},
      {"http://localhost/feed", true},
      {"http://LOCALHOST/feed", true},
      {"http://[::1]:9/feed", true},
      {"http://updates.example.org/feed", false},
      {"http://192.0.2.2/feed", false},
      {"http://127.0.0.1.example.org/feed", false},
      {"http://127.0.0.1@example.org/feed", false},
      {"http://localhost.example.org/feed", false},
      {"ftp://127.0.0.1/feed", false},
      {"file:///tmp/feed", false},
      {"https:///no-host", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPermittedServiceURL(QUrl(c.url)), c.permitted) << c.url;

  struct Hop {
    const char* from;
    const char* to;
    bool followed;
  };
  const Hop hops[] = {
      {"http://127.0.0.1/a", "http://127.0.0.1:81/b", true},
      {"http://127.0.0.1/a", "https://example.org/b", true},
      {"https://example.org/a", "https://example.net/b", true},
      {"http://127.0.0.1/a", "http://example.org/b", false},
      {"https://example.org/a", "http://127.0.0.1/b", false},
      {"https://example.org/a", "http://example.org/b", false},
      {"http://127.0.0.1/a", "file:///etc/passwd", false},
  };
  for (const auto& h : hops)
    EXPECT_EQ(isPermittedRedirect(QUrl(h.from), QUrl(h.to)), h.followed)
        << h.from << " -> " << h.to;
}

class LimitedRequestAgainstServer : public ::testing::Test {
 protected:
  QCoreApplication& app = application();
  NetworkThread network;
};

TEST_F(LimitedRequestAgainstServer, EachLimitStopsTheExchangeAndSaysWhy) {
  const RequestLimits roomy{1 << 20, 60s, 60s};
  struct Case {
    const char* name;
    Answer answer;
    RequestLimits limits;
    std::optional<Reason> reason;
  };
  const Case cases[] = {
      {"within its limits", {Answer::Kind::respond, "200 OK", "hello"}, roomy, std::nullopt},
      {"body without end", {Answer::Kind::endless}, {64 * 1024, 60s, 60s}, Reason::bodyTooLarge},
      {"body announced too large",
       {Answer::Kind::respond, "200 OK", QByteArray(100, 'x')},
       {50, 60s, 60s},
       Reason::bodyTooLarge},
      // A byte every 50 ms keeps the inactivity limit quiet; only the total limit ends it.
      {"trickling body", {Answer::Kind::trickle}, {1 << 20, 500ms, 60s}, Reason::timedOut},
      {"silent server", {Answer::Kind::silent}, {1 << 20, 60s, 300ms}, Reason::timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHTTPServer server;
    server.answer(c.answer);
    std::unique_ptr<LimitedRequest> request(LimitedRequest::send(
        network, QNetworkRequest(QUrl(server.url().c_str())), "GET", {}, c.limits));
    ASSERT_TRUE(spinUntil([&] { return request->isFinished(); }));
    if (c.reason) {
      ASSERT_TRUE(request->stopped().has_value());
      EXPECT_EQ(request->stopped()->reason, *c.reason);
      EXPECT_EQ(request->outcome().error, QNetworkReply::OperationCanceledError);
      // Taken in a piece at a time: at most one piece past the cap is ever held.
      EXPECT_LE(request->body().size(), c.limits.maximumBodyBytes + 64 * 1024);
    } else {
      EXPECT_FALSE(request->stopped().has_value());
      EXPECT_EQ(request->outcome().httpStatus, 200);
      EXPECT_EQ(request->body(), "hello");
    }
  }
}

// Holds this thread at the first event it handles once `ready` is true, for as long as `hold`
// runs: before anything queued by then is delivered. A timer without interval keeps events coming.
class HoldAtFirstEventAfter final : public QObject {
 public:
  HoldAtFirstEventAfter(std::function<bool()> ready, std::function<void()> hold)
      : ready_(std::move(ready)), hold_(std::move(hold)) {
    QCoreApplication::instance()->installEventFilter(this);
    tick_.start(0);
  }
  ~HoldAtFirstEventAfter() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool held() const { return held_; }

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    if (!held_ && ready_()) {
      held_ = true;
      tick_.stop();
      hold_();
    }
    return false;
  }

 private:
  std::function<bool()> ready_;
  std::function<void()> hold_;
  QTimer tick_;
  bool held_ = false;
};

// The server writes from its own thread, as fast as Qt's network thread reads, while this thread
// is held: the client's cap must hold without it. A request with a body, and the request a
// redirect starts, begin later than a plain GET. This thread is held once the request has
// reached the server, and, the harder case, from the first event after that, before anything
// queued at the start is delivered.
TEST_F(LimitedRequestAgainstServer, AReplyWithoutEndIsCutAtTheCapHoweverTheRequestStarted) {
  struct Case {
    const char* verb;
    const char* redirect;  // a status to reach the endless server through, or none
    bool heldFromTheFirstEvent;
  };
  const Case cases[] = {{"GET", nullptr, false},     {"POST", nullptr, false},
                        {"GET", "302 Found", false}, {"POST", "307 Temporary Redirect", false},
                        {"GET", nullptr, true},      {"POST", nullptr, true},
                        {"GET", "302 Found", true},  {"POST", "307 Temporary Redirect", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + (c.redirect ? " through a redirect" : "") +
                 (c.heldFromTheFirstEvent ? ", held from the first event after it arrived" : ""));
    nettest::EndlessChunkedServer endless;
    TestHTTPServer redirecting;
    redirecting.answer(
        {Answer::Kind::redirect, c.redirect ? c.redirect : "", {}, endless.url().c_str()});
    const auto url = c.redirect ? redirecting.url() : endless.url();
    std::unique_ptr<LimitedRequest> request(LimitedRequest::send(
        network, QNetworkRequest(QUrl(url.c_str())), c.verb, "{}", {64 * 1024, 60s, 60s}));
    if (c.heldFromTheFirstEvent) {
      HoldAtFirstEventAfter hold([&] { return endless.received(); },
                                 [&] { endless.waitWhileTheClientReads(); });
      ASSERT_TRUE(spinUntil([&] { return hold.held(); }));
    } else {
      ASSERT_TRUE(spinUntil([&] { return endless.received(); }));
      endless.waitWhileTheClientReads();
    }
    ASSERT_TRUE(spinUntil([&] { return endless.ended(); }, 60s));
    ASSERT_TRUE(spinUntil([&] { return request->isFinished(); }));
    EXPECT_EQ(request->stopped(), (RequestStop{Reason::bodyTooLarge, {}}));
    EXPECT_TRUE(endless.closedByClient())
        << "the client took in all " << (endless.bytesWritten() >> 20) << " MiB";
    EXPECT_LT(endless.bytesWritten(), endless.budget());
  }
}

TEST_F(LimitedRequestAgainstServer, RedirectsAreFollowedOnlyWhereTheRequestCouldGo) {
  const auto outside = TestHTTPServer::nonLoopbackIPv4();
  if (!outside) GTEST_SKIP() << "this machine has no address but loopback";
  TestHTTPServer local, elsewhere(QHostAddress::AnyIPv4);
  local.answer({Answer::Kind::respond, "200 OK", "from here"});
  elsewhere.answer({Answer::Kind::respond, "200 OK", "from elsewhere"});
  const QByteArray payload = "{\"type\":\"appActivated\"}";
  struct Case {
    const char* status;
    std::string target;
    std::optional<Reason> reason;
    const char* method;  // as it reaches `local`, where it may go
  };
  // 307 repeats the request with its body; 303 asks for the target with a plain GET.
  const Case cases[] = {
      {"307 Temporary Redirect", local.url("/signals"), std::nullopt, "POST"},
      {"303 See Other", local.url("/feed"), std::nullopt, "GET"},
      {"302 Found", elsewhere.url("/feed"), Reason::refusedRedirect, nullptr},
      {"307 Temporary Redirect", elsewhere.url("/signals"), Reason::refusedRedirect, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " to " + c.target);
    TestHTTPServer redirecting;
    redirecting.answer({Answer::Kind::redirect, c.status, {}, c.target.c_str()});
    const auto before = local.requests.size();
    std::unique_ptr<LimitedRequest> request(
        LimitedRequest::send(network, QNetworkRequest(QUrl(redirecting.url().c_str())), "POST",
                             payload, {1 << 20, 60s, 60s}));
    ASSERT_TRUE(spinUntil([&] { return request->isFinished(); }));
    if (c.reason) {
      ASSERT_TRUE(request->stopped().has_value());
      EXPECT_EQ(*request->stopped(), (RequestStop{*c.reason, QUrl(c.target.c_str())}));
      EXPECT_EQ(local.requests.size(), before);
    } else {
      EXPECT_FALSE(request->stopped().has_value());
      EXPECT_EQ(request->body(), "from here");
      ASSERT_EQ(local.requests.size(), before + 1);
      EXPECT_EQ(local.requests.back().method, c.method);
      EXPECT_EQ(local.requests.back().body, c.method == std::string("POST") ? payload : "");
    }
  }
  // Nothing, not the payload either, went off this machine.
  EXPECT_TRUE(elsewhere.requests.empty());

  // A server that sends the request back to itself for ever gets a bounded number of tries.
  TestHTTPServer looping;
  looping.answer({Answer::Kind::redirect, "302 Found", {}, "/again"});
  QNetworkRequest toLoop(QUrl(looping.url("/start").c_str()));
  toLoop.setMaximumRedirectsAllowed(3);
  std::unique_ptr<LimitedRequest> request(
      LimitedRequest::send(network, toLoop, "GET", {}, {1 << 20, 60s, 60s}));
  ASSERT_TRUE(spinUntil([&] { return request->isFinished(); }));
  EXPECT_EQ(request->outcome().error, QNetworkReply::TooManyRedirectsError);
  EXPECT_EQ(looping.requests.size(), 4u);
}

// The caller's cancel ends the request at once; dropping its handle ends it too. Either way the
// network thread lets go of the server.
TEST_F(LimitedRequestAgainstServer, ACancelledOrDroppedRequestEndsItsExchange) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "cancelled");
    TestHTTPServer server;
    server.answer({Answer::Kind::silent});
    std::unique_ptr<LimitedRequest> request(LimitedRequest::send(
        network, QNetworkRequest(QUrl(server.url().c_str())), "GET", {}, {1 << 20, 60s, 60s}));
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 1; }));
    if (drop) {
      request.reset();
    } else {
      request->cancel();
      EXPECT_TRUE(request->isFinished());
      EXPECT_EQ(request->stopped(), (RequestStop{Reason::cancelled, {}}));
      EXPECT_EQ(request->outcome().error, QNetworkReply::OperationCanceledError);
    }
    EXPECT_TRUE(spinUntil([&] { return server.closedByClient == 1; }));
  }
}

}  // namespace
