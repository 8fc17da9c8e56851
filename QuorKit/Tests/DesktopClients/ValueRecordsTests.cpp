/*
 * Checks the value records that carry events, screens, windows and text sizes: how they are built
 * from Qt objects, raw pointer events or dictionaries, and when two of them count as equal. Most
 * tests walk a table of rows whose label is printed on failure. A global environment creates the
 * Qt application before any test runs, which the screen and text tests rely on. Coordinates are a
 * recurring theme, since Qt measures y downwards from the top and the records measure it upwards
 * from the bottom. The text size tests use a shared cache, so they compare its count before and
 * after instead of expecting fixed totals.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"
#include "QuorKit/Dependencies/NSEventClient/GlobalPointerEvents.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"
#include "QuorKit/Dependencies/NSScreenClient/NSScreenClient.h"
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"
#include "QuorKit/Dependencies/TextSizeClient.h"

namespace {

using namespace QuorKit;
// NaN is unequal to itself, so a record holding it in a compared field must be unequal to its own
// copy. The tests use this to show that a field takes part in equality as a floating-point number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A GUI application on the offscreen platform: fonts and one 800x600 screen, no display needed.
class GuiEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Has to come before the application is constructed, because Qt picks its platform plugin at
    // that point. The last argument overwrites any value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps a reference to argc and uses argv for its whole lifetime, so both are
    // static. Locals would dangle as soon as SetUp returned.
    static int argc = 1;
    static char name[] = "ValueRecordsTests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  // Destroys the application when the tests are over, while main is still running, rather than
  // leaving it to the destruction of static objects.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};
// Initialising this constant registers the environment before main starts. GoogleTest takes
// ownership of the object and deletes it, so it must not be deleted here.
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment());

// --- NSEventValue ---------------------------------------------------------------------------

TEST(NSEventValue, SpecialKeyValuesCompareByEveryField) {
  struct Row {
    const char* what;
    NSEventValue a, b;
    bool equal;
  };
  // Differs from a plain up arrow only in its timestamp, so a synthesised key never equals the
  // same key delivered at 12.5.
  auto delivered = NSEventValue::upArrow(0);
  delivered.timestamp = 12.5;
  // The row passes the same value on both sides and still expects inequality, so equality may not
  // take a shortcut for identical objects.
  auto nan = NSEventValue::home();
  nan.timestamp = kNaN;
  // clang-format off
  const Row rows[] = {
    {"up equals up",                NSEventValue::upArrow(0), NSEventValue::upArrow(0),       true},
    {"up differs with option",      NSEventValue::upArrow(0), NSEventValue::upArrow(0x80000), false},
    {"a delivered up differs",      NSEventValue::upArrow(0), delivered,                      false},
    {"up differs from down",        NSEventValue::upArrow(0), NSEventValue::downArrow(0),     false},
    {"a NaN timestamp never equals", nan,                     nan,                            false},
    {"page up equals page up",      NSEventValue::pageUp(),   NSEventValue::pageUp(),         true},
  };
  // clang-format on
  for (const auto& row : rows) EXPECT_EQ(row.a == row.b, row.equal) << row.what;
}

TEST(NSEventValue, SpecialKeysCarryTheirScalarsCodesAndFlags) {
  struct Row {
    NSEventValue value;
    NSEventSpecialKey key;
    std::uint16_t code;
    std::uint64_t flags;
    std::string characters;
  };
  // clang-format off
  const Row rows[] = {
    {NSEventValue::upArrow(0x20000), NSEventSpecialKey::upArrow,    126, 0x20000,  "\xEF\x9C\x80"},
    {NSEventValue::rightArrow(0),    NSEventSpecialKey::rightArrow, 124, 0,        "\xEF\x9C\x83"},
    {NSEventValue::downArrow(0),     NSEventSpecialKey::downArrow,  125, 0,        "\xEF\x9C\x81"},
    {NSEventValue::leftArrow(0),     NSEventSpecialKey::leftArrow,  123, 0,        "\xEF\x9C\x82"},
    {NSEventValue::pageUp(),         NSEventSpecialKey::pageUp,     116, 0x800100, "\xEF\x9C\xAC"},
    {NSEventValue::pageDown(),       NSEventSpecialKey::pageDown,   121, 0x800100, "\xEF\x9C\xAD"},
    {NSEventValue::home(),           NSEventSpecialKey::home,       115, 0,        "\xEF\x9C\xA9"},
    {NSEventValue::end(),            NSEventSpecialKey::end,        119, 0,        "\xEF\x9C\xAB"},
  };
  // clang-format on
  for (const auto& row : rows) {
    // Gives a null pointer when the payload is not a key event. The ASSERT ends the test there,
    // before the pointer is used below.
    const auto* key = row.value.keyEvent();
    ASSERT_TRUE(key);
    EXPECT_EQ(row.value.type, NSEventType::keyDown);
    EXPECT_EQ(row.value.timestamp, 0);
    EXPECT_EQ(row.value.windowNumber, 0);
    // The arrows carry just the flags passed in, page up and page down carry 0x800100 without
    // being given any, and home and end carry 0.
    EXPECT_EQ(row.value.modifierFlags, row.flags);
    EXPECT_EQ(key->specialKey, row.key);
    EXPECT_EQ(key->keyCode, row.code);
    EXPECT_EQ(key->characters, row.characters);
    // Both text fields hold the same characters, even for the up arrow made with flag 0x20000.
    EXPECT_EQ(key->charactersIgnoringModifiers, row.characters);
    EXPECT_FALSE(key->isARepeat);
  }
}

TEST(NSEventValue, PayloadsCompareFieldByFieldAndTextCanonically) {
  // Puts the same optional text into both character fields, so two results can differ only through
  // that argument.
  auto key = [](std::optional<std::string> chars) {
    return NSEventValue::key(10, {}, 1, 2, 0, chars, chars, 0, std::nullopt, false);
  };
  EXPECT_EQ(key("\xC3\xA9"), key("e\xCC\x81"));  // é precomposed and decomposed
  // An absent text differs from any present one, while two absent texts are equal, as the next
  // line shows.
  EXPECT_NE(key("e"), key(std::nullopt));
  EXPECT_EQ(key(std::nullopt), key(std::nullopt));

  NSEventValue::ScrollWheelEvent scroll;
  auto inverted = scroll;
  // Changes one field of an otherwise default payload, so the inequality below can come only from
  // that field.
  inverted.isDirectionInvertedFromDevice = true;
  EXPECT_NE(NSEventValue::scrollWheel({}, 0, 0, 0, scroll),
            NSEventValue::scrollWheel({}, 0, 0, 0, inverted));
  EXPECT_EQ(NSEventValue::other(5, {1, 2}, 3, 4, 0), NSEventValue::other(5, {1, 2}, 3, 4, 0));
  // The two mouse values differ in a single argument, 1 against 2, which must be enough to make
  // them unequal.
  EXPECT_NE(NSEventValue::mouse(1, {}, 0, 0, 0, 0, 1, 0, 1),
            NSEventValue::mouse(1, {}, 0, 0, 0, 0, 2, 0, 1));
  EXPECT_EQ(NSEventValue::scrollWheel({}, 0, 0, 0, scroll).type, NSEventType::scrollWheel);
}

// The Qt event type selects both the record's type and the variant alternative that holds its
// payload. Key presses and releases use index 0, a mouse button uses 1, and both a lone modifier
// key and a plain move use 3.
TEST(NSEventValue, CopiesQtEventsIntoThePayloadTheirTypeChooses) {
  QWindow window;
  // The height of 100 matters: the location check at the end of this test turns y over against it.
  window.resize(200, 100);
  struct Row {
    const char* what;
    std::unique_ptr<QEvent> event;
    std::uint64_t type;
    std::size_t payload;  // index into EventType
  };
  // Filled with push_back because the rows own their events through unique_ptr, and an initializer
  // list would have to copy them.
  std::vector<Row> rows;
  rows.push_back({"key down",
                  std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"),
                  NSEventType::keyDown, 0});
  rows.push_back({"key up",
                  std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"),
                  NSEventType::keyUp, 0});
  // Qt delivers Shift as an ordinary key press, but the record must call it a change of flags and
  // carry no key payload.
  rows.push_back({"shift alone",
                  std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier),
                  NSEventType::flagsChanged, 3});
  rows.push_back({"mouse moved",
                  std::make_unique<QMouseEvent>(QEvent::MouseMove, QPointF(10, 20), QPointF(10, 20),
                                                Qt::NoButton, Qt::NoButton, Qt::NoModifier),
                  NSEventType::mouseMoved, 3});
  rows.push_back(
      {"right down",
       std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, QPointF(10, 20), QPointF(10, 20),
                                     Qt::RightButton, Qt::RightButton, Qt::NoModifier),
       NSEventType::rightMouseDown, 1});
  for (const auto& row : rows) {
    // The event is passed by reference and stays owned by the row, so it must outlive this call.
    auto v = NSEventValue::init(*row.event, &window);
    EXPECT_EQ(v.type, row.type) << row.what;
    EXPECT_EQ(v.eventType.index(), row.payload) << row.what;
  }

  // Two modifiers at once show that their flags are combined: 0x80000 | 0x100000 gives 0x180000.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::AltModifier | Qt::MetaModifier);
  auto v = NSEventValue::init(up, &window);
  ASSERT_TRUE(v.keyEvent());
  EXPECT_EQ(v.keyEvent()->keyCode, 126);
  EXPECT_EQ(v.keyEvent()->specialKey, NSEventSpecialKey::upArrow);
  // Alt is option, Super (Qt's Meta) is command.
  EXPECT_EQ(v.modifierFlags, 0x80000u | 0x100000u);

  // With Ctrl held, the event's text is a control character instead of the letter. The expected
  // "s" therefore cannot be a plain copy of that text.
  QKeyEvent ctrlS(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, "\x13");
  auto s = NSEventValue::init(ctrlS, &window);
  EXPECT_EQ(s.keyEvent()->keyCode, 1);
  EXPECT_EQ(s.keyEvent()->charactersIgnoringModifiers, "s");

  // The pointer is 20 below the top of a window 100 high, so its distance from the bottom is 100 -
  // 20 = 80, while x stays 10.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 20), QPointF(10, 20), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // y turns upwards within the window.
  EXPECT_EQ(NSEventValue::init(press, &window).locationInWindow, (CGPoint{10, 80}));
}

TEST(NSEventValue, GlobalPointerEventsTakeTheirTypeButtonAndFlagsFromTheRawEvent) {
  using Raw = platform::x11::RawPointerEvent;
  const platform::x11::ModifierMasks masks;  // Alt on Mod1, Super on Mod4
  // Bits of the X11 state mask: Shift is bit 0, Control bit 2 and the first mouse button bit 8.
  // Alt and Super are taken from masks instead, because their modifier bits depend on the mapping.
  const unsigned shift = 1u << 0, control = 1u << 2, left = 1u << 8;
  const struct {
    const char* what;
    Raw event;
    // Empty when the raw event must produce no value at all, as for the release that ends a wheel
    // step.
    std::optional<std::uint64_t> type;
    // The expected button number, or -1 when the payload is not a mouse event. X buttons 8 and 9
    // come out as 3 and 4, since 4 to 7 are wheel steps in X, and button 1 comes out as 0.
    std::int64_t button;
    std::uint64_t flags;
  } rows[] = {
      {"a move", {Raw::Kind::motion, 0, 0, 0, 0, 0}, NSEventType::mouseMoved, -1, 0},
      {"a drag with the left button",
       {Raw::Kind::motion, 0, 0, 0, left, 0},
       NSEventType::leftMouseDragged,
       0,
       0},
      {"the first extra button",
       {Raw::Kind::press, 8, 0, 0, 0, 0},
       NSEventType::otherMouseDown,
       3,
       0},
      {"the second extra button",
       {Raw::Kind::release, 9, 0, 0, 0, 0},
       NSEventType::otherMouseUp,
       4,
       0},
      {"a click with Ctrl and Super",
       {Raw::Kind::press, 1, 0, 0, control | masks.super, 0},
       NSEventType::leftMouseDown,
       0,
       NSEventModifierFlags::control | NSEventModifierFlags::command},
      {"a wheel step left with Shift and Alt",
       {Raw::Kind::press, 6, 0, 0, shift | masks.alt, 0},
       NSEventType::scrollWheel,
       -1,
       NSEventModifierFlags::shift | NSEventModifierFlags::option},
      {"the release that ends a wheel step",
       {Raw::Kind::release, 7, 0, 0, 0, 0},
       std::nullopt,
       -1,
       0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The location is passed in separately from the raw event's own coordinates, which are 0 in
    // the rows. The result must carry the 10, 20 given here unchanged.
    const auto v = globalPointerEventValue(r.event, masks, CGPoint{10, 20}, 7);
    ASSERT_EQ(v.has_value(), r.type.has_value());
    // Both sides are empty here, because the ASSERT above has already ruled out a mismatch. Going
    // on would dereference an empty optional.
    if (!v) continue;
    EXPECT_EQ(v->type, *r.type);
    EXPECT_EQ(v->modifierFlags, r.flags);
    EXPECT_EQ(v->locationInWindow, (CGPoint{10, 20}));
    // A move and a wheel step hold another alternative, so get_if gives null and -1 stands in for
    // the button.
    const auto* m = std::get_if<NSEventValue::MouseEvent>(&v->eventType);
    EXPECT_EQ(m ? m->buttonNumber : -1, r.button);
    // Only the row for button 6 gets here. One press counts as one whole step, so a step to the
    // left is a deltaX of 1 with no vertical part.
    if (const auto* s = std::get_if<NSEventValue::ScrollWheelEvent>(&v->eventType)) {
      EXPECT_EQ(s->deltaX, 1);
      EXPECT_EQ(s->deltaY, 0);
    }
  }
}

// --- Screens ------------------------------------------------------------------------------

TEST(ScreenSpace, ConvertsBothWaysAgainstThePrimaryScreen) {
  // Its height, 1080, is what y is turned over against: the new y is 1080 - (top + height). The
  // corner rectangle gives 1080 - 50 = 1030, the screen on the right 1080 - 1024 = 56, and the
  // screen above 1080 - (-768 + 768) = 1080.
  const QRectF primary(0, 0, 1920, 1080);
  struct Row {
    QRectF qt;
    CGRect screen;
  };
  // clang-format off
  const Row rows[] = {
    {QRectF(0, 0, 1920, 1080),     {{0, 0}, {1920, 1080}}},      // the primary itself
    {QRectF(0, 0, 100, 50),        {{0, 1030}, {100, 50}}},      // top left corner
    {QRectF(1920, 0, 1280, 1024),  {{1920, 56}, {1280, 1024}}},  // a taller screen to the right
    {QRectF(0, -768, 1024, 768),   {{0, 1080}, {1024, 768}}},    // a screen above
  };
  // clang-format on
  for (const auto& row : rows) {
    EXPECT_EQ(toScreenSpace(row.qt, primary), row.screen);
    // The same rows are read backwards, so a change to one conversion that is not mirrored in the
    // other fails here.
    EXPECT_EQ(fromScreenSpace(row.screen, primary), row.qt);
  }
  // A point has no height to subtract, so y 0 at the top becomes 1080 - 0 = 1080.
  EXPECT_EQ(toScreenSpace(QPointF(5, 0), primary), (CGPoint{5, 1080}));
  EXPECT_EQ(fromScreenSpace(CGPoint{5, 1080}, primary), QPointF(5, 0));
}

TEST(ScreenClient, CopiesTheQtScreensIntoTheProgramsSpace) {
  // The live client reads Qt's screens, so this test needs the application made by the
  // environment.
  auto client = NSScreenClient::liveValue();
  auto screens = client.screens();
  // Must stop the test if the list is empty, since calling front() on an empty vector is
  // undefined.
  ASSERT_FALSE(screens.empty());
  auto* qt = QGuiApplication::primaryScreen();
  const Screen& primary = screens.front();
  EXPECT_EQ(primary.frame.origin, (CGPoint{0, 0}));
  EXPECT_EQ(primary.frame.size,
            (CGSize{double(qt->geometry().width()), double(qt->geometry().height())}));
  // Converting the frame back must give Qt's own geometry, which ties the client's conversion to
  // the functions tested above.
  EXPECT_EQ(fromScreenSpace(primary.frame, primaryScreenGeometry()), QRectF(qt->geometry()));
  EXPECT_TRUE(primary.deviceDescription.isScreen);
  EXPECT_TRUE(primary.displayID().has_value());
  // With a single offscreen screen, the main screen, the deepest one and the first in the list
  // must all be the same record.
  EXPECT_EQ(client.main(), primary);
  EXPECT_EQ(client.deepest(), primary);
}

TEST(ScreenDeviceDescription, ReadsEachKeyByTypeAndFlagsByPresence) {
  using D = DeviceDescriptionDictionary;
  struct Row {
    const char* what;
    D dictionary;
    // An entry of the wrong type or out of range leaves its field unset and does not reject the
    // dictionary. For example, 1 << 33 is 8589934592, above the 32-bit limit of 4294967295, so the
    // expected record is simply the default one.
    ScreenDeviceDescription expected;
  };
  ScreenDeviceDescription full;
  full.resolution = CGSize{72, 72};
  full.colorSpaceName = "NSCalibratedRGBColorSpace";
  full.bitsPerSample = 8;
  full.isScreen = true;
  full.size = CGSize{800, 600};
  full.cgDirectDisplayID = 69733248u;
  // Expected although the dictionary stores false under the printer key: a flag is set because its
  // key is present, whatever the value.
  ScreenDeviceDescription printer;
  printer.isPrinter = true;
  // clang-format off
  const Row rows[] = {
    {"empty",               D{},                                                            ScreenDeviceDescription{}},
    {"all of the right types",
     D{{"NSDeviceResolution", CGSize{72, 72}}, {"NSDeviceColorSpaceName", std::string("NSCalibratedRGBColorSpace")},
       {"NSDeviceBitsPerSample", 8}, {"NSDeviceIsScreen", std::string("YES")},
       {"NSDeviceSize", CGSize{800, 600}}, {"NSScreenNumber", 69733248u}},                    full},
    {"flags by presence",   D{{"NSDeviceIsPrinter", false}},                                 printer},
    {"wrong types",         D{{"NSDeviceResolution", 72}, {"NSDeviceColorSpaceName", 3},
                              {"NSDeviceSize", std::string("big")}},                          ScreenDeviceDescription{}},
    {"id out of range",     D{{"NSScreenNumber", 1LL << 33}},                                ScreenDeviceDescription{}},
    {"id negative",         D{{"NSScreenNumber", -1}},                                       ScreenDeviceDescription{}},
    {"id fractional",       D{{"NSScreenNumber", 1.5}},                                      ScreenDeviceDescription{}},
  };
  // clang-format on
  for (const auto& row : rows)
    EXPECT_EQ(ScreenDeviceDescription::init(row.dictionary), row.expected) << row.what;
}

TEST(Screen, EqualityCoversEveryFieldAndTheAuxiliaryAreasPresence) {
  Screen a;
  a.frame = {{0, 0}, {800, 600}};
  Screen b = a;
  EXPECT_EQ(a, b);
  // Starting at (800, 600) with negative sizes, this covers 0 to 800 and 0 to 600, just as a.frame
  // does. Comparing origin and size directly would call the two different.
  b.frame = {{800, 600}, {-800, -600}};  // the same area, written the other way
  EXPECT_EQ(a, b);
  // Each case starts again from a, so that only the field changed next can cause the difference.
  b = a;
  b.lastDisplayUpdateTimestamp = 1;
  EXPECT_NE(a, b);
  b = a;
  // An optional holding a zero rectangle is not the same as an empty optional, so equality has to
  // compare presence as well as contents.
  b.auxiliaryTopLeftArea = CGRect{};  // present though empty
  EXPECT_NE(a, b);
  b = a;
  // Only b is compared, with itself, to show that one NaN field makes the whole record unequal to
  // itself.
  b.backingScaleFactor = kNaN;
  EXPECT_NE(b, b);
}

// --- CGWindowValue ------------------------------------------------------------------------

WindowInfoDictionary windowInfo() {
  // Holds exactly the eight required keys and none of the optional ones, so a test can remove or
  // replace one entry and know the cause of the result. The bounds are a nested dictionary with
  // its own four keys.
  return {{kCGWindowNumber, 42u},
          {kCGWindowStoreType, 2},
          {kCGWindowLayer, 0},
          {kCGWindowBounds,
           WindowBoundsDictionary{{"X", 1.0}, {"Y", 2.0}, {"Width", 3.0}, {"Height", 4.0}}},
          {kCGWindowSharingState, 1},
          {kCGWindowAlpha, 1.0},
          {kCGWindowOwnerPID, 7},
          {kCGWindowMemoryUsage, 1024}};
}

TEST(CGWindowValue, RequiresTheFirstEightKeysWithExactNumbers) {
  struct Row {
    const char* what;
    // Edits a fresh copy of the complete dictionary, so a change made by one row does not reach
    // the next.
    std::function<void(WindowInfoDictionary&)> change;
    // False means that the conversion gives no value at all. A number that does not fit is refused
    // rather than cut down: 1 << 32 is 4294967296, one more than 32 unsigned bits can hold.
    bool valid;
  };
  // clang-format off
  const Row rows[] = {
    {"complete",                [](auto&) {},                                                          true},
    {"no memory usage",         [](auto& d) { d.erase(kCGWindowMemoryUsage); },                         false},
    {"no number",               [](auto& d) { d.erase(kCGWindowNumber); },                              false},
    {"bounds without height",   [](auto& d) { d[kCGWindowBounds] = WindowBoundsDictionary{{"X", 1.0}, {"Y", 2.0}, {"Width", 3.0}}; }, false},
    {"bounds not a dictionary", [](auto& d) { d[kCGWindowBounds] = std::string("1,2,3,4"); },           false},
    {"layer beyond 32 bits",    [](auto& d) { d[kCGWindowLayer] = 1LL << 40; },                        false},
    {"number beyond 32 bits",   [](auto& d) { d[kCGWindowNumber] = 1ULL << 32; },                      false},
    {"negative window number",  [](auto& d) { d[kCGWindowNumber] = -1; },                               false},
    {"on screen not a Boolean", [](auto& d) { d[kCGWindowIsOnscreen] = 1; },                            true},
  };
  // clang-format on
  for (const auto& row : rows) {
    auto d = windowInfo();
    row.change(d);
    EXPECT_EQ(CGWindowValue::init(d).has_value(), row.valid) << row.what;
  }
  auto plain = CGWindowValue::init(windowInfo());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->bounds, (CGRect{{1, 2}, {3, 4}}));
  // None of the optional keys was supplied, so these fields must be empty, and their absence must
  // not stop the conversion.
  EXPECT_FALSE(plain->ownerName || plain->name || plain->isOnscreen ||
               plain->backingLocationVideoMemory);
  auto d = windowInfo();
  // An integer 1 is not accepted as a Boolean. As the key is optional, the record still converts
  // and the field just stays empty.
  d[kCGWindowIsOnscreen] = 1;
  EXPECT_FALSE(CGWindowValue::init(d)->isOnscreen);
}

TEST(CGWindowValue, HashesEqualValuesAlikeAndTellsAbsentFromFalse) {
  // Dereferenced without a check, which relies on windowInfo() being complete. The test above
  // asserts that such a dictionary converts.
  auto a = *CGWindowValue::init(windowInfo());
  auto b = a;
  // Going from (4, 6) by -3 and -4 covers 1 to 4 and 2 to 6, the same rectangle as origin (1, 2)
  // with size (3, 4).
  b.bounds = {{4, 6}, {-3, -4}};  // equal under CGRectEqualToRect
  EXPECT_EQ(a, b);
  // Equal values must hash alike or an unordered set could keep both. The hash therefore has to
  // treat the two ways of writing the bounds as one.
  EXPECT_EQ(CGWindowValueHash{}(a), CGWindowValueHash{}(b));
  auto c = a;
  // The field is empty in a and holds false in c. Both read as "not true", yet they must stay
  // distinct.
  c.backingLocationVideoMemory = false;
  EXPECT_NE(a, c);
  std::unordered_set<CGWindowValue, CGWindowValueHash> set{a, b, c};
  // a and b collapse into one element and c stays separate, which makes 2.
  EXPECT_EQ(set.size(), 2u);
}

TEST(CGWindowClient, WindowListKeepsTheEntriesThatConvertInOrder) {
  CGWindowClient client;
  auto second = windowInfo();
  second[kCGWindowNumber] = 43u;
  auto broken = windowInfo();
  // Alpha is one of the required keys, so this entry cannot convert. It sits between two good ones
  // to show that it is skipped without ending the list.
  broken.erase(kCGWindowAlpha);
  // windowList is built on this closure, so replacing it supplies the raw entries. The lambda
  // captures locals by reference, so the client must not call it after the test has returned.
  client.windowListCopyWindowInfo = [&](CGWindowListOption, CGWindowID) {
    return std::optional(std::vector<WindowInfoDictionary>{windowInfo(), broken, second});
  };
  auto list = client.windowList(kCGWindowListOptionAll, kCGNullWindowID);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 42u);
  EXPECT_EQ(list[1].number, 43u);
  // The system call may give no list at all, which is different from an empty one. windowList must
  // turn that into an empty result instead of reading a missing value.
  client.windowListCopyWindowInfo = [](CGWindowListOption, CGWindowID) {
    return std::optional<std::vector<WindowInfoDictionary>>();
  };
  EXPECT_TRUE(client.windowList(0, 0).empty());
}

// --- Text sizes --------------------------------------------------------------------------

TEST(TextSizeCache, KeysCompareAndHashByAllFourFields) {
  using Key = TextSizeCache::Key;
  // 0.0 and -0.0 compare equal but differ in their bits. Hashing the raw bytes of the size would
  // break the rule that equal keys have equal hashes, so the lines below check both equality and
  // hash.
  TextSizeCache::KeyHash hash;
  EXPECT_EQ((Key{"A", 0.0, "x", 0}), (Key{"A", -0.0, "x", 0}));
  EXPECT_EQ(hash(Key{"A", 0.0, "x", 0}), hash(Key{"A", -0.0, "x", 0}));
  EXPECT_NE((Key{"A", 12, "x", 0}), (Key{"A", 12, "x", 1}));
  EXPECT_NE((Key{"A", 12, "x", 0}), (Key{"A", 13, "x", 0}));
}

TEST(TextSizeCache, MeasuresOnceAndAnswersFromTheMemo) {
  // The cache is shared by the whole process, so entries from elsewhere may already be in it. That
  // is why the counts below are compared with an earlier count.
  auto& cache = TextSizeCache::shared();
  const std::string family = "DejaVu Sans";
  // This family must be installed where the test runs. An unknown family measures as zero, as the
  // missing key shows, and the checks for a positive size would then fail.
  const TextSizeCache::Key plain{family, 13, "Open Recent", 0};
  const TextSizeCache::Key bold{family, 13, "Open Recent", 4};
  // 1000 goes far beyond the 11 characters of the text, so the bold stretch has to be limited to
  // the text's length.
  const TextSizeCache::Key allBold{family, 13, "Open Recent", 1000};
  const TextSizeCache::Key missing{"No Such Font Family", 13, "Open", 0};

  auto a = cache.size(plain);
  EXPECT_GT(a.width, 0);
  EXPECT_GT(a.height, 0);
  EXPECT_EQ(a.width, std::ceil(a.width));  // whole points
  EXPECT_EQ(a.height, std::ceil(a.height));
  EXPECT_EQ(cache.size(missing), CGSize{});

  // Read after plain and missing have been measured, so that only the two bold keys are new.
  // Taking it earlier would make the expected difference wrong.
  const auto count = cache.memoCount();
  auto b = cache.size(bold);
  auto c = cache.size(allBold);
  // The widths must not shrink as the fourth field goes from 0 to 4 to 1000. Equality is allowed,
  // because sizes are rounded up to whole points.
  EXPECT_GE(c.width, b.width);  // more of the text in bold is no narrower
  EXPECT_GE(b.width, a.width);
  EXPECT_EQ(cache.memoCount(), count + 2);
  // Asking again after other keys gives the first answers, from the memo.
  EXPECT_EQ(cache.size(plain), a);
  // Asking for the unknown family again must give zero again, and the count on the next line shows
  // that neither repeated key added an entry.
  EXPECT_EQ(cache.size(missing), CGSize{});
  EXPECT_EQ(cache.memoCount(), count + 2);
  // Emoji outside the BMP and a combining mark measure without a bold stretch.
  EXPECT_GT(cache.size({family, 13, "e\xCC\x81 \xF0\x9F\x98\x80", 0}).width, 0);
}

}  // namespace
