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

AppcastItem readItem(QXmlStreamReader& xml) {
  AppcastItem item;
  while (xml.readNextStartElement()) {
    const auto name = xml.name();
    if (name == u"version") {
      item.version = xml.readElementText().trimmed().toStdString();
    } else if (name == u"displayVersion") {
      item.displayVersion = xml.readElementText().trimmed().toStdString();
    } else if (name == u"description") {
      const auto notes = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
      if (!notes.isEmpty()) item.releaseNotes = notes.toStdString();
    } else if (name == u"link") {
      item.downloadPage = pageURL(xml.readElementText());
    } else if (name == u"informationOnly") {
      item.isInformationOnly = true;
      xml.skipCurrentElement();
    } else {
      xml.skipCurrentElement();
    }
  }
  if (item.displayVersion.empty()) item.displayVersion = item.version;
  return item;
}

}  // namespace

std::variant<std::vector<AppcastItem>, AppcastParseError> parseAppcast(const QByteArray& data) {
  QXmlStreamReader xml(data);
  std::vector<AppcastItem> items;
  bool sawChannel = false;
  if (!xml.readNextStartElement() || xml.name() != u"rss") {
    if (xml.hasError()) return AppcastParseError{xml.errorString().toStdString()};
    return AppcastParseError{"The update feed is not an RSS document."};
  }
  while (xml.readNextStartElement()) {
    if (xml.name() != u"channel") {
      xml.skipCurrentElement();
      continue;
    }
    sawChannel = true;
    while (xml.readNextStartElement()) {
      if (xml.name() != u"item") {
        xml.skipCurrentElement();
        continue;
      }
      auto item = readItem(xml);
      if (!item.version.empty()) items.push_back(std::move(item));
    }
  }
  if (xml.hasError()) return AppcastParseError{xml.errorString().toStdString()};
  if (!sawChannel) return AppcastParseError{"The update feed has no channel."};
  return items;
}

std::optional<AppcastItem> newestItem(const std::vector<AppcastItem>& items,
                                      const std::string& currentVersion) {
  const AppcastItem* best = nullptr;
  for (const auto& item : items) {
    if (compareVersions(item.version, currentVersion) <= 0) continue;
    if (!best || compareVersions(item.version, best->version) > 0) best = &item;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace UpdaterExtras
