/*
 * Works out the two selection colours that the system themes take from the desktop. Fixed white
 * and blue come first, the palette of a GUI application replaces both, and an accent colour from
 * the portal replaces the background last.
 */
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

#include "Packages/TavrelSettings/Public/Theme.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/DesktopAppearancePortal.h"

namespace TavrelSettings {

SystemColors currentSystemColors() {
  SystemColors colors{Theme::Color{1, 1, 1, 1}, Theme::Color::bytes(0, 122, 255, 255)};
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    const QPalette palette = QGuiApplication::palette();
    colors.selectedContent = Theme::Color::fromQColor(palette.color(QPalette::HighlightedText));
    colors.selectedContentBackground = Theme::Color::fromQColor(palette.color(QPalette::Highlight));
  }
  // The portal comes from the dependency container, and without an accent colour the background
  // chosen above stays.
  if (auto accent =
          platform::dependency<QuorKit::DesktopAppearancePortal>().current().accentColor) {
    colors.selectedContentBackground = Theme::Color::fromQColor(
        QColor::fromRgbF(static_cast<float>(accent->red), static_cast<float>(accent->green),
                         static_cast<float>(accent->blue)));
  }
  return colors;
}

}  // namespace TavrelSettings
