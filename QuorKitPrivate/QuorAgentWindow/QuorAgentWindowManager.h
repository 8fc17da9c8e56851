#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Defaults/Shared.h"
#include "QuorKit/Dependencies/Geometry.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventClient.h"
#include "QuorKit/Dependencies/NSScreenClient/NSScreenClient.h"
#include "QuorKit/Dependencies/NSScreenClient/Screen.h"
#include "QuorKitPrivate/QuorAgentWindow/PreferredScreen.h"

class QObject;

namespace QuorKitPrivate {

// Where the agent panel goes: on which screen, and where on it. The panel's last position is
// remembered as two fractions of the screen's visible frame (the horizontal position of its
// centre, the distance of its top edge below the visible top), so that it carries over between
// screens of different sizes. All geometry is in the program's screen space (y up). Main thread.
class QuorAgentWindowManager final {
 public:
  // Reads the event and screen clients from the registry, binds the three settings and follows
  // the screen configuration for as long as it lives.
  QuorAgentWindowManager();
  ~QuorAgentWindowManager();
  QuorAgentWindowManager(const QuorAgentWindowManager&) = delete;
  QuorAgentWindowManager& operator=(const QuorAgentWindowManager&) = delete;

  // By the stored preference: the screen of the window that has the keyboard (on X11 the window
  // manager's active window, whatever its application; else the screen client's main screen), the
  // first screen whose visible frame holds the pointer, or the first screen (the primary).
  std::optional<QuorKit::Screen> getPreferredScreen();
  // Remembers where `windowFrame` sits on `screen`.
  void setTopLeftPoint(const QuorKit::CGRect& windowFrame, const QuorKit::Screen& screen);
  // Where a window of `windowFrame`'s width puts its top-left corner; none when nothing is
  // remembered or there is no screen.
  std::optional<QuorKit::CGPoint> getTopLeftPoint(const QuorKit::CGRect& windowFrame);

  const std::vector<QuorKit::Screen>& screens() const { return screens_; }
  // Re-reads the screen list (done by itself on every change of the configuration).
  void refreshScreens();

  // The placement arithmetic, pure.
  struct Fractions {
    double x = 0;
    double y = 0;
    friend bool operator==(const Fractions&, const Fractions&) = default;
  };
  // None for a visible frame without area or a frame with non-finite values. A window reaching
  // beyond the visible frame counts as moved onto it, against the edge it crossed, so fractions
  // stay within 0...1 and describe a place where the whole window is on the screen.
  static std::optional<Fractions> fractionsFor(const QuorKit::CGRect& windowFrame,
                                               const QuorKit::CGRect& visibleFrame);
  // None unless both fractions lie in (0, 1]: 0 means nothing remembered, and what lies outside
  // is no place fractionsFor gives (a hand-written 9223372036854775807 read as the far edge put
  // the panel below the screen's bottom right corner), so the panel opens centred.
  static std::optional<QuorKit::CGPoint> topLeftPointFor(double windowWidth,
                                                         const QuorKit::CGRect& visibleFrame,
                                                         Fractions fractions);

 private:
  QuorKit::NSEventClient nsEventClient_;
  QuorKit::NSScreenClient screenClient_;
  std::vector<QuorKit::Screen> screens_;
  platform::Shared<PreferredScreen> preferredScreen_;
  platform::Shared<double> windowOriginXFraction_;
  platform::Shared<double> windowOriginYFraction_;
  // Owns the connections to the screen signals; destroying it ends them.
  std::unique_ptr<QObject> screenUpdates_;
};

}  // namespace QuorKitPrivate
