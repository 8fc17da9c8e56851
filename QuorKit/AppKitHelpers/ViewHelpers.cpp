#include "QuorKit/AppKitHelpers/ViewHelpers.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <array>
#include <utility>

namespace QuorKit {

namespace {

// Keys that type no character, by virtual key code.
// clang-format off
constexpr std::array<std::pair<std::uint16_t, int>, 16> kNamedKeys = {{
  {36, Qt::Key_Return}, {76, Qt::Key_Enter}, {48, Qt::Key_Tab}, {53, Qt::Key_Escape},
  {51, Qt::Key_Backspace}, {117, Qt::Key_Delete}, {115, Qt::Key_Home}, {119, Qt::Key_End},
  {116, Qt::Key_PageUp}, {121, Qt::Key_PageDown}, {123, Qt::Key_Left}, {124, Qt::Key_Right},
  {125, Qt::Key_Down}, {126, Qt::Key_Up}, {49, Qt::Key_Space}, {114, Qt::Key_Help},
}};
// clang-format on

Qt::KeyboardModifiers qtModifiers(std::uint64_t flags) {
  Qt::KeyboardModifiers m;
  if (flags & NSEventModifierFlags::shift) m |= Qt::ShiftModifier;
  if (flags & NSEventModifierFlags::control) m |= Qt::ControlModifier;
  if (flags & NSEventModifierFlags::option) m |= Qt::AltModifier;
  if (flags & NSEventModifierFlags::command) m |= Qt::MetaModifier;
  if (flags & NSEventModifierFlags::numericPad) m |= Qt::KeypadModifier;
  return m;
}

}  // namespace

QFrame* makeSeparator(Axis axis, QWidget* parent) {
  auto* line = new QFrame(parent);
  const bool horizontal = axis == Axis::horizontal;
  line->setFrameShape(horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->resize(horizontal ? 96 : 5, horizontal ? 5 : 96);
  return line;
}

void replayKeyDown(QWidget* receiver, const NSEventValue& value) {
  const auto* key = std::get_if<NSEventValue::KeyEvent>(&value.eventType);
  if (!receiver || !key) return;
  const auto text = QString::fromStdString(key->characters.value_or(""));
  const auto plain = QString::fromStdString(key->charactersIgnoringModifiers.value_or(""));
  int qtKey = 0;
  for (const auto& [code, named] : kNamedKeys) {
    if (code == key->keyCode) qtKey = named;
  }
  if (!qtKey && !plain.isEmpty()) qtKey = static_cast<int>(plain.toUpper().at(0).unicode());
  if (!qtKey) return;
  QKeyEvent event(QEvent::KeyPress, qtKey, qtModifiers(value.modifierFlags),
                  qtKey == Qt::Key_Space || !text.isEmpty() ? text : QString(), key->isARepeat);
  QCoreApplication::sendEvent(receiver, &event);
}

}  // namespace QuorKit
