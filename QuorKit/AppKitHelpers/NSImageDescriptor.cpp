/*
 * Turns a description of an image into a QIcon and lets descriptions be compared and hashed. The
 * description is a variant, and image, equality and hash each visit it with one branch per
 * alternative. Equality and hash must change together, as equal descriptors have to hash alike.
 */
#include "QuorKit/AppKitHelpers/NSImageDescriptor.h"

#include "Platform/Foundation/Hashing.h"

#include <QFile>
#include <QString>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace QuorKit {

namespace {

// Composed form makes a single "é" and an "e" followed by a combining accent the same text.
QString canonical(const std::string& text) {
  return QString::fromStdString(text).normalized(QString::NormalizationForm_C);
}
bool sameText(const std::string& a, const std::string& b) {
  return canonical(a) == canonical(b);
}

std::size_t mix(std::size_t seed, std::size_t value) {
  platform::hashCombine(seed, value);
  return seed;
}
std::size_t textHash(const std::string& text) {
  return qHash(canonical(text));
}

}  // namespace

QIcon qIcon(const NSImage& image) {
  QIcon icon;
  // Walks from the last name to the first, so each icon becomes the fallback of the one before it.
  // With names a and b, b is looked up first and a then wins if the theme has it.
  for (auto name = image.themeNames.rbegin(); name != image.themeNames.rend(); ++name) {
    const QString text = QString::fromStdString(*name);
    // A desktop entry may name its icon by an absolute path instead of a theme name.
    if (text.startsWith(QLatin1Char('/'))) {
      // A missing file leaves the icon found so far in place.
      if (QFile::exists(text)) icon = QIcon(text);
      continue;
    }
    icon = QIcon::fromTheme(text, icon);
  }
  return icon;
}

// An absent resource or unknown symbol gives nullopt, while content types and paths always give a
// value, though its icon may be null.
std::optional<QIcon> NSImageDescriptor::image(const NSWorkspaceClient& workspace) const {
  struct Make {
    const NSWorkspaceClient& workspace;
    std::optional<QIcon> operator()(const Name& n) const {
      const auto resource = QStringLiteral(":/") + QString::fromStdString(n.name);
      if (!QFile::exists(resource)) return std::nullopt;
      return QIcon(resource);
    }
    std::optional<QIcon> operator()(const SystemSymbol& s) const {
      const auto symbol = SymbolName::named(s.name);
      auto icon = symbol ? systemSymbolImage(*symbol) : std::nullopt;
      // The description is the accessible text of whatever shows the image; an icon has none.
      return icon;
    }
    std::optional<QIcon> operator()(const ContentType& t) const {
      return qIcon(workspace.iconForContentType(t.type));
    }
    std::optional<QIcon> operator()(const Path& p) const {
      return qIcon(workspace.iconForFile(p.path));
    }
  };
  return std::visit(Make{workspace}, value_);
}

bool operator==(const NSImageDescriptor& a, const NSImageDescriptor& b) {
  // std::get below would throw if the two held different alternatives.
  if (a.value_.index() != b.value_.index()) return false;
  return std::visit(
      [&](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        const auto& right = std::get<T>(b.value_);
        if constexpr (std::is_same_v<T, NSImageDescriptor::Name>)
          return sameText(left.name, right.name);
        if constexpr (std::is_same_v<T, NSImageDescriptor::Path>)
          return sameText(left.path, right.path);
        if constexpr (std::is_same_v<T, NSImageDescriptor::ContentType>)
          return left.type == right.type;
        if constexpr (std::is_same_v<T, NSImageDescriptor::SystemSymbol>) {
          if (!sameText(left.name, right.name)) return false;
          if (left.accessibilityDescription.has_value() !=
              right.accessibilityDescription.has_value())
            return false;
          return !left.accessibilityDescription ||
                 sameText(*left.accessibilityDescription, *right.accessibilityDescription);
        }
        return false;
      },
      a.value_);
}

std::size_t NSImageDescriptor::hash() const {
  // Starting from the index separates a Name and a Path with the same text.
  std::size_t seed = value_.index();
  return std::visit(
      [&](const auto& v) -> std::size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Name>) return mix(seed, textHash(v.name));
        if constexpr (std::is_same_v<T, Path>) return mix(seed, textHash(v.path));
        // Types are compared byte for byte, so they are hashed without normalizing.
        if constexpr (std::is_same_v<T, ContentType>)
          return mix(seed, std::hash<std::string>{}(v.type));
        if constexpr (std::is_same_v<T, SystemSymbol>) {
          seed = mix(seed, textHash(v.name));
          // Equality tells a missing description from an empty one, so its presence is mixed in
          // too.
          seed = mix(seed, v.accessibilityDescription ? 1u : 0u);
          if (v.accessibilityDescription) seed = mix(seed, textHash(*v.accessibilityDescription));
          return seed;
        }
        return seed;
      },
      value_);
}

}  // namespace QuorKit
