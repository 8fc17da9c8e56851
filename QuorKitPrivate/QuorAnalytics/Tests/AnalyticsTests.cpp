#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>

#include <QApplication>
#include <QCheckBox>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/NetworkKit/Tests/EndlessChunkedServer.h"
#include "QuorKitPrivate/NetworkKit/Tests/TestHTTPServer.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsCheckbox.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"
#include "QuorKitPrivate/QuorAnalytics/Internal/AnalyticsSDKClient.h"
#include "TestSupport/AccessibleChange.h"
#include "TestSupport/QtWait.h"

namespace QuorAnalytics {
namespace {

QApplication& app() {
  return apptest::application();
}

// The user defaults, in memory.
struct Defaults {
  std::map<std::string, bool> bools;
  std::map<std::string, std::string> strings;
  QuorKit::UserDefaultsClient client() {
    QuorKit::UserDefaultsClient c;
    c.bool_ = [this](std::string key) { return bools.count(key) ? bools[key] : false; };
    c.setBool = [this](bool value, std::string key) { bools[key] = value; };
    c.string = [this](std::string key) -> std::optional<std::string> {
      if (!strings.count(key)) return std::nullopt;
      return strings[key];
    };
    return c;
  }
};

// What the analytics client was asked to do, in order.
struct SDKCalls {
  std::vector<std::string> calls;
  AnalyticsSDKClient client() {
    return {[this] { calls.push_back("terminate"); },
            [this](AnalyticsConfiguration c) {
              calls.push_back("initialize " + c.appID + (c.isOptOut ? " opted out" : ""));
            },
            [this](std::string name) { calls.push_back("signal " + name); }};
  }
};

// The defaults and the analytics client above, for platform::withDependencies.
std::function<void(platform::DependencyValues&)> inMemory(Defaults& defaults, SDKCalls& sdk) {
  return [&defaults, &sdk](platform::DependencyValues& v) {
    v.set<QuorKit::UserDefaultsClient>(defaults.client());
    v.set<AnalyticsSDKClient>(sdk.client());
  };
}

TEST(AnalyticsService, StartRestartsWithTheStoredOptOutAndSignalsCarryTheirNames) {
  Defaults defaults;
  SDKCalls sdk;
  platform::withDependencies(inMemory(defaults, sdk), [&] {
    auto client = AnalyticsServiceClient::liveValue();
    EXPECT_TRUE(client.getIsEnabled()) << "a missing key means analytics are on";
    client.start("app-1");
    client.setIsEnabled(false);
    EXPECT_EQ(defaults.bools["analyticsDisabled"], true);
    EXPECT_FALSE(client.getIsEnabled());
    client.start("app-1");
    client.signal(AnalyticsEvent::custom("opened settings"));
    client.signal(AnalyticsEvent::appActivated());
  });
  EXPECT_EQ(sdk.calls, (std::vector<std::string>{"terminate", "initialize app-1", "terminate",
                                                 "initialize app-1 opted out",
                                                 "signal opened settings", "signal appActivated"}));
  EXPECT_EQ(AnalyticsEvent::custom("appActivated").name(), AnalyticsEvent::appActivated().name());
  EXPECT_NE(AnalyticsEvent::custom("appActivated"), AnalyticsEvent::appActivated());
}

TEST(AnalyticsService, TheApplicationIdentifierIsASettingWithTheIssuedDefault) {
  Defaults defaults;
  auto read = [&] {
    return platform::withDependencies(
        [&](platform::DependencyValues& v) {
          v.set<QuorKit::UserDefaultsClient>(defaults.client());
        },
        [] { return configuredAnalyticsAppID(); });
  };
  EXPECT_EQ(read(), "3F2A8C51-6B0E-4D97-A1C4-95E7D2B03F68");
  defaults.strings["analyticsAppID"] = "11111111-2222-3333-4444-555555555555";
  EXPECT_EQ(read(), "11111111-2222-3333-4444-555555555555");
}

TEST(AnalyticsCheckbox, EveryClickStoresTheFlagAndRestartsWithIt) {
  app();
  Defaults defaults;
  SDKCalls sdk;
  platform::withDependencies(inMemory(defaults, sdk), [&] {
    AnalyticsCheckbox box("app-1");
    EXPECT_TRUE(box.toggle()->isChecked());
    EXPECT_TRUE(defaults.bools.empty()) << "making the checkbox writes nothing";
    EXPECT_TRUE(sdk.calls.empty());
    box.toggle()->click();
    EXPECT_EQ(defaults.bools["analyticsDisabled"], true);
    box.viewModel().setIsEnabled(false);  // the value already shown: still written and applied
    box.toggle()->click();
    EXPECT_EQ(defaults.bools["analyticsDisabled"], false);
    AnalyticsCheckbox later("app-1");
    EXPECT_TRUE(later.toggle()->isChecked());
  });
  EXPECT_EQ(sdk.calls, (std::vector<std::string>{"terminate", "initialize app-1 opted out",
                                                 "terminate", "initialize app-1 opted out",
                                                 "terminate", "initialize app-1"}));
}

// A screen reader or voice control toggles the box through its accessibility action, without a
// click: the flag is stored and applied all the same, each way, off and on again.
TEST(AnalyticsCheckbox, TheStoredFlagFollowsTheBoxClickedOrToggledByItsAccessibilityAction) {
  app();
  for (const auto how : testsupport::kBoxChanges) {
    SCOPED_TRACE(testsupport::boxChangeName(how));
    Defaults defaults;
    SDKCalls sdk;
    platform::withDependencies(inMemory(defaults, sdk), [&] {
      AnalyticsCheckbox box("app-1");
      for (const bool on : {false, true}) {
        testsupport::changeBox(box.toggle(), how);
        EXPECT_EQ(box.toggle()->isChecked(), on);
        ASSERT_TRUE(defaults.bools.count("analyticsDisabled"));
        EXPECT_EQ(defaults.bools["analyticsDisabled"], !on);
        EXPECT_EQ(AnalyticsCheckbox("app-1").toggle()->isChecked(), on);
      }
    });
    EXPECT_EQ(sdk.calls, (std::vector<std::string>{"terminate", "initialize app-1 opted out",
                                                   "terminate", "initialize app-1"}));
  }
}

// In a row taller than its texts (the General pane gives it 48 points) the title stays on the
// check box's line and the room is left below.
TEST(AnalyticsCheckbox, TheTitleStaysBesideTheCheckBoxInATallRow) {
  app();
  Defaults defaults;
  platform::withDependencies(
      [&](platform::DependencyValues& v) { v.set<QuorKit::UserDefaultsClient>(defaults.client()); },
      [&] {
        AnalyticsCheckbox box("app-1");
        box.setFixedHeight(48);
        box.resize(480, 48);
        box.layout()->activate();
        QLabel* title = nullptr;
        for (auto* label : box.findChildren<QLabel*>()) {
          if (label->text() == "Share app analytics") title = label;
        }
        ASSERT_NE(title, nullptr);
        EXPECT_LE(std::abs(title->geometry().center().y() - box.toggle()->geometry().center().y()),
                  2);
      });
}

using nettest::Answer;
using nettest::TestHTTPServer;

// Signals sent from `body` with the live analytics client, started opted in, whose collector is
// the user default "analyticsEndpoint".
struct LiveAnalytics {
  Defaults defaults;
  AnalyticsServiceClient client = AnalyticsServiceClient::liveValue();
  template <class Body>
  void run(Body body) {
    platform::withDependencies(
        [&](platform::DependencyValues& v) {
          v.set<QuorKit::UserDefaultsClient>(defaults.client());
          v.set<AnalyticsSDKClient>(AnalyticsSDKClient::liveValue());
          v.set<platform::UUIDGenerator>(platform::UUIDGenerator::incrementing());
        },
        body);
  }
};

TEST(AnalyticsTransport, SignalsReachTheCollectorOnlyWithAnEndpointAndWhileNotOptedOut) {
  app();
  TestHTTPServer collector;
  LiveAnalytics live;
  auto& client = live.client;
  auto& defaults = live.defaults;
  const auto received = [&](std::size_t count, int ms) {
    testsupport::waitUntilDispatching([&] { return collector.requests.size() >= count; },
                                      std::chrono::milliseconds(ms));
    return collector.requests.size();
  };

  // No endpoint (the default): nothing leaves.
  live.run([&] {
    client.start("app-1");
    client.signal(AnalyticsEvent::appActivated());
  });
  EXPECT_EQ(received(1, 300), 0u);

  defaults.strings["analyticsEndpoint"] = collector.url("/signals");
  live.run([&] { client.signal(AnalyticsEvent::custom("searched")); });
  ASSERT_EQ(received(1, 5000), 1u);
  const auto body = nlohmann::json::parse(collector.requests[0].body.toStdString());
  EXPECT_EQ(body["appID"], "app-1");
  EXPECT_EQ(body["type"], "searched");
  EXPECT_TRUE(body["payload"].empty());

  // Opted out after the start: the stored flag already holds the signal back.
  live.run([&] {
    client.setIsEnabled(false);
    client.signal(AnalyticsEvent::appActivated());
  });
  // Started opted out.
  live.run([&] {
    client.start("app-1");
    client.signal(AnalyticsEvent::appActivated());
  });
  // A plain-HTTP endpoint elsewhere than this machine is refused even when opted in.
  defaults.bools["analyticsDisabled"] = false;
  defaults.strings["analyticsEndpoint"] = "http://collector.example/signals";
  live.run([&] {
    client.start("app-1");
    client.signal(AnalyticsEvent::appActivated());
  });
  EXPECT_EQ(received(2, 500), 1u);
}

TEST(AnalyticsTransport, ACollectorCannotHoldOrRedirectASignal) {
  app();
  // A host that is not this machine.
  TestHTTPServer elsewhere(QHostAddress::AnyIPv4);
  const bool hasOutside = TestHTTPServer::nonLoopbackIPv4().has_value();
  struct Case {
    const char* name;
    Answer answer;
  };
  const Case cases[] = {
      {"a reply without end", {Answer::Kind::endless}},
      {"a redirect off this machine",
       {Answer::Kind::redirect,
        "307 Temporary Redirect",
        {},
        QByteArray::fromStdString(elsewhere.url("/signals"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool redirect = c.answer.kind == Answer::Kind::redirect;
    if (redirect && !hasOutside) GTEST_SKIP() << "this machine has no address but loopback";
    TestHTTPServer collector;
    collector.answer(c.answer);
    LiveAnalytics live;
    live.defaults.strings["analyticsEndpoint"] = collector.url("/signals");
    live.run([&] {
      live.client.start("app-1");
      live.client.signal(AnalyticsEvent::appActivated());
    });
    ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return collector.requests.size() == 1; },
                                                  std::chrono::seconds(30)));
    if (redirect) {
      // Followed, the payload would be there within moments.
      EXPECT_TRUE(testsupport::holdsFor([&] { return elsewhere.requests.empty(); },
                                        std::chrono::seconds(2), testsupport::dispatchQtEvents));
    } else {
      // The client lets go of the collector instead of taking in its reply for ever.
      EXPECT_TRUE(testsupport::waitUntilDispatching([&] { return collector.closedByClient == 1; },
                                                    std::chrono::seconds(30)));
    }
  }
}

// A collector that answers every signal with a chunked body without end, written as fast as the
// client takes it in: the signal's reply is cut at the client's own size cap, so the collector can
// push no more than what the sockets hold before the client goes.
TEST(AnalyticsTransport, ACollectorThatNeverEndsItsReplyIsLetGoAtTheSizeCap) {
  app();
  nettest::EndlessChunkedServer collector;
  LiveAnalytics live;
  live.defaults.strings["analyticsEndpoint"] = collector.url("/collect");
  live.run([&] {
    live.client.start("app-1");
    live.client.signal(AnalyticsEvent::appActivated());
  });
  ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return collector.received(); },
                                                std::chrono::seconds(30)));
  // The program's main thread may be busy meanwhile: its network thread alone must stop reading.
  collector.waitWhileTheClientReads();
  ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return collector.ended(); },
                                                std::chrono::seconds(60)));
  EXPECT_TRUE(collector.request().starts_with("POST /collect "));
  EXPECT_NE(collector.request().find("\"type\":\"appActivated\""), std::string::npos);
  EXPECT_TRUE(collector.closedByClient())
      << "the client took in all " << (collector.bytesWritten() >> 20) << " MiB of the reply";
  EXPECT_LT(collector.bytesWritten(), collector.budget());
}

}  // namespace
}  // namespace QuorAnalytics
