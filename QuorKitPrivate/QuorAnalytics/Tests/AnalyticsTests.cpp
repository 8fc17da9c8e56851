#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <nlohmann/json.hpp>

#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsCheckbox.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"
#include "QuorKitPrivate/QuorAnalytics/Internal/AnalyticsSDKClient.h"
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

TEST(AnalyticsService, StartRestartsWithTheStoredOptOutAndSignalsCarryTheirNames) {
  Defaults defaults;
  SDKCalls sdk;
  platform::withDependencies(
      [&](platform::DependencyValues& v) {
        v.set<QuorKit::UserDefaultsClient>(defaults.client());
        v.set<AnalyticsSDKClient>(sdk.client());
      },
      [&] {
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
  platform::withDependencies(
      [&](platform::DependencyValues& v) {
        v.set<QuorKit::UserDefaultsClient>(defaults.client());
        v.set<AnalyticsSDKClient>(sdk.client());
      },
      [&] {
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

// A collector on 127.0.0.1 that records the bodies of the requests it receives.
class Collector {
 public:
  Collector() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (auto* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
          buffer_[socket] += socket->readAll();
          const auto& data = buffer_[socket];
          const auto split = data.indexOf("\r\n\r\n");
          if (split < 0) return;
          const auto headers = data.left(split).toLower();
          const auto lengthAt = headers.indexOf("content-length:");
          const int length =
              lengthAt < 0
                  ? 0
                  : headers.mid(lengthAt + 15, headers.indexOf('\r', lengthAt) - lengthAt - 15)
                        .trimmed()
                        .toInt();
          if (data.size() < split + 4 + length) return;
          bodies.push_back(data.mid(split + 4, length).toStdString());
          socket->write(
              "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
      }
    });
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/signals";
  }
  // Runs the event loop until `count` bodies arrived or `ms` passed (a hold where fewer must
  // arrive).
  void waitFor(std::size_t count, int ms) {
    testsupport::waitUntilDispatching([&] { return bodies.size() >= count; },
                                      std::chrono::milliseconds(ms));
  }
  std::vector<std::string> bodies;

 private:
  QTcpServer server_;
  std::map<QTcpSocket*, QByteArray> buffer_;
};

TEST(AnalyticsTransport, SignalsReachTheCollectorOnlyWithAnEndpointAndWhileNotOptedOut) {
  app();
  Collector collector;
  Defaults defaults;
  auto run = [&](auto body) {
    platform::withDependencies(
        [&](platform::DependencyValues& v) {
          v.set<QuorKit::UserDefaultsClient>(defaults.client());
          v.set<AnalyticsSDKClient>(AnalyticsSDKClient::liveValue());
          v.set<platform::UUIDGenerator>(platform::UUIDGenerator::incrementing());
        },
        body);
  };
  auto client = AnalyticsServiceClient::liveValue();

  // No endpoint (the default): nothing leaves.
  run([&] {
    client.start("app-1");
    client.signal(AnalyticsEvent::appActivated());
  });
  collector.waitFor(1, 300);
  EXPECT_TRUE(collector.bodies.empty());

  defaults.strings["analyticsEndpoint"] = collector.url();
  run([&] { client.signal(AnalyticsEvent::custom("searched")); });
  collector.waitFor(1, 5000);
  ASSERT_EQ(collector.bodies.size(), 1u);
  const auto body = nlohmann::json::parse(collector.bodies[0]);
  EXPECT_EQ(body["appID"], "app-1");
  EXPECT_EQ(body["type"], "searched");
  EXPECT_TRUE(body["payload"].empty());

  // Opted out after the start: the stored flag already holds the signal back.
  run([&] {
    client.setIsEnabled(false);
    client.signal(AnalyticsEvent::appActivated());
  });
  // Started opted out.
  run([&] {
    client.start("app-1");
    client.signal(AnalyticsEvent::appActivated());
  });
  // A plain-HTTP endpoint elsewhere than this machine is refused even when opted in.
  defaults.bools["analyticsDisabled"] = false;
  defaults.strings["analyticsEndpoint"] = "http://collector.example/signals";
  run([&] {
    client.start("app-1");
    client.signal(AnalyticsEvent::appActivated());
  });
  collector.waitFor(2, 500);
  EXPECT_EQ(collector.bodies.size(), 1u);
}

}  // namespace
}  // namespace QuorAnalytics
