/*
 * Turns the XML of an update feed into a list of releases and picks the one to offer. The parser
 * walks the tokens once; at each field element it chooses what to collect, and at the element's
 * end it writes the text into the item being built. A failed parse discards the items already
 * read, so the caller gets a complete list or a message. Choosing the newest release is a separate
 * step that relies on version comparison, not on feed order.
 */
#include "QuorKitPrivate/UpdaterExtras/Internal/Appcast.h"

#include <QXmlStreamReader>

#include "QuorKitPrivate/UpdaterExtras/Internal/VersionComparison.h"

namespace UpdaterExtras {

namespace {

std::optional<QUrl> pageURL(const QString& text) {
  QUrl url(text.trimmed(), QUrl::StrictMode);
  // The page is handed to the browser: other schemes (file:, custom handlers) could start
  // anything on this machine.
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() != "https" && url.scheme() != "http") return std::nullopt;
  return url;
}

// The fields of an item whose text is read; the text of elements inside one counts as its own.
enum class Field { none, version, displayVersion, description, link };

// Names match exactly, case included: <Version> gives none, and its text is ignored.
Field fieldNamed(QStringView name) {
  // clang-format off
  constexpr std::pair<const char16_t*, Field> kFields[] = {
    {u"version",        Field::version},
    {u"displayVersion", Field::displayVersion},
    {u"description",    Field::description},
    {u"link",           Field::link},
  };
  // clang-format on
  for (const auto& [text, field] : kFields) {
    if (name == QStringView(text)) return field;
  }
  return Field::none;
}

void store(AppcastItem& item, Field field, const QString& text) {
  switch (field) {
    case Field::version:
      item.version = text.trimmed().toStdString();
      break;
    case Field::displayVersion:
      item.displayVersion = text.trimmed().toStdString();
      break;
    case Field::description:
      // A blank description is skipped, so the notes are either absent or not empty.
      if (!text.trimmed().isEmpty()) item.releaseNotes = text.trimmed().toStdString();
      break;
    case Field::link:
      item.downloadPage = pageURL(text);
      break;
    case Field::none:
      break;
  }
}

}  // namespace

std::variant<std::vector<AppcastItem>, AppcastParseError> parseAppcast(const QByteArray& data) {
  // One pass over the tokens, keeping only the depth: a feed nested a hundred thousand deep
  // costs neither stack nor memory, and is refused at the cap.
  constexpr int kRoot = 1, kChannel = 2, kItem = 3, kField = 4;
  QXmlStreamReader xml(data);
  std::vector<AppcastItem> items;
  std::optional<AppcastItem> item;
  Field field = Field::none;
  QString text;
  bool inChannel = false, sawChannel = false;
  int depth = 0;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        // The count is raised first, so depth 64 is accepted and 65 is refused.
        if (++depth > kMaximumAppcastDepth) {
          return AppcastParseError{"Elements are nested more than " +
                                   std::to_string(kMaximumAppcastDepth) + " deep."};
        }
        const auto name = xml.name();
        if (depth == kRoot && name != u"rss")
          return AppcastParseError{"The update feed is not an RSS document."};
        if (depth == kChannel && name == u"channel") inChannel = sawChannel = true;
        if (depth == kItem && inChannel && name == u"item") item.emplace();
        if (depth == kField && item) {
          field = fieldNamed(name);
          text.clear();
          if (name == u"informationOnly") item->isInformationOnly = true;
        }
        break;
      }
      case QXmlStreamReader::Characters:
      case QXmlStreamReader::EntityReference:
        // Text can arrive in several pieces, so it is appended; it is cleared when a field starts.
        if (field != Field::none) text += xml.text();
        break;
      case QXmlStreamReader::EndElement:
        if (depth == kField && item) {
          store(*item, field, text);
          field = Field::none;
        }
        if (depth == kItem && item) {
          // Has to come before the move below: a version "42" with no display version is shown as
          // "42".
          if (item->displayVersion.empty()) item->displayVersion = item->version;
          if (!item->version.empty()) items.push_back(std::move(*item));
          item.reset();
        }
        if (depth == kChannel) inChannel = false;
        // Lowered last, since the checks above need the depth of the element being closed.
        --depth;
        break;
      default:
        break;
    }
  }
  // atEnd() is also true after an error, so a broken document leaves the loop like a finished one
  // and is told apart here.
  if (xml.hasError()) return AppcastParseError{xml.errorString().toStdString()};
  if (!sawChannel) return AppcastParseError{"The update feed has no channel."};
  // A channel without usable items gives an empty list, not an error.
  return items;
}

std::optional<AppcastItem> newestItem(const std::vector<AppcastItem>& items,
                                      const std::string& currentVersion) {
  const AppcastItem* best = nullptr;
  for (const auto& item : items) {
    if (compareVersions(item.version, currentVersion) <= 0) continue;
    // Strictly greater, so of two equal versions the one listed first is kept.
    if (!best || compareVersions(item.version, best->version) > 0) best = &item;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace UpdaterExtras
