/*
 * Reads a file's bytes and converts them to UTF-8 in one pass, with the whole file in memory.
 * ASCII is checked by hand, and the other encodings go through a Qt decoder and a UTF-16 QString.
 * Bad input throws instead of giving text with replacement characters.
 */
#include "QuorKit/Dependencies/StringClient.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Platform/Files/FileIO.h"

namespace QuorKit {

namespace {

std::string decode(const platform::files::Bytes& bytes, StringEncoding encoding) {
  const auto view = QByteArrayView(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<qsizetype>(bytes.size()));
  if (encoding == StringEncoding::ascii) {
    // ASCII bytes are already valid UTF-8, so after this check they are returned unchanged.
    if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b > 0x7f; })) {
      throw std::system_error(EILSEQ, std::generic_category(), "not ASCII");
    }
    return std::string(bytes.begin(), bytes.end());
  }
  QStringConverter::Encoding qtEncoding = QStringConverter::Utf8;
  // Stateless makes an incomplete sequence at the end an error, such as a UTF-8 file that ends in
  // a lone 0xC3, instead of keeping it for a next call.
  auto flags = QStringConverter::Flag::Stateless;
  switch (encoding) {
    case StringEncoding::utf8:
      qtEncoding = QStringConverter::Utf8;
      break;
    case StringEncoding::isoLatin1:
      qtEncoding = QStringConverter::Latin1;
      break;
    case StringEncoding::utf16:
      qtEncoding = QStringConverter::Utf16BE;
      break;
    case StringEncoding::utf16BigEndian:
      qtEncoding = QStringConverter::Utf16BE;
      break;
    case StringEncoding::utf16LittleEndian:
      qtEncoding = QStringConverter::Utf16LE;
      break;
    case StringEncoding::ascii:
      break;
  }
  // FF FE 41 00 is read as little-endian and gives "A"; 00 41 without a mark stays big-endian and
  // gives the same.
  if (encoding == StringEncoding::utf16 && bytes.size() >= 2 && bytes[0] == 0xff &&
      bytes[1] == 0xfe) {
    qtEncoding = QStringConverter::Utf16LE;
  }
  QStringDecoder decoder(qtEncoding, flags);
  // decode returns a lazy result, and storing it in a QString runs the conversion; hasError means
  // something only after that.
  QString text = decoder.decode(view);
  if (decoder.hasError()) {
    throw std::system_error(EILSEQ, std::generic_category(), "invalid text in this encoding");
  }
  // A leading byte-order mark is not part of the text.
  if (text.startsWith(QChar(0xfeff))) text.remove(0, 1);
  return text.toStdString();
}

}  // namespace

StringClient StringClient::liveValue() {
  return StringClient{.contentsOf = [](URL url, StringEncoding encoding) {
    return decode(platform::files::readFile(url), encoding);
  }};
}

}  // namespace QuorKit
