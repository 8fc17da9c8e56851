#include "Platform/Foundation/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform::unicode;

TEST(Unicode, GraphemeClustersAreUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> clusters;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"abc", {"a", "b", "c"}},
      {"e\u0301x", {"e\u0301", "x"}},                 // combining acute stays with its base
      {"a\u0308\u0323b", {"a\u0308\u0323", "b"}},     // two marks on one base
      {"\r\n\n", {"\r\n", "\n"}},                     // CR LF is one character
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467",  // family: one ZWJ sequence
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA",  // two flags
       {"\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA"}},
      {"\U0001F44D\U0001F3FD!", {"\U0001F44D\U0001F3FD", "!"}},  // skin-tone modifier
  };
  for (const auto& c : cases) {
    std::vector<std::string> actual;
    for (auto cluster : graphemeClusters(c.text)) actual.emplace_back(cluster);
    EXPECT_EQ(actual, c.clusters) << c.text;
    EXPECT_EQ(graphemeCount(c.text), c.clusters.size()) << c.text;
  }
}

TEST(Unicode, MalformedUTF8NeverFails) {
  const std::string bad = "a\xff\xc3(b\xed\xa0\x80";  // stray byte, cut sequence, surrogate
  EXPECT_FALSE(isValidUTF8(bad));
  EXPECT_TRUE(isValidUTF8(sanitizedUTF8(bad)));
  EXPECT_EQ(sanitizedUTF8("ok \u00e9"), "ok \u00e9");
  EXPECT_EQ(sanitizedUTF8("\xff"), "\uFFFD");
  EXPECT_GE(graphemeCount(bad), 4u);
  EXPECT_EQ(nfc(bad), sanitizedUTF8(bad));
  EXPECT_EQ(uppercased("\xff"
                       "a"),
            "\uFFFD"
            "A");
}

TEST(Unicode, BoundariesInsideClusters) {
  const std::string text = "xe\u0301\r\ny";
  EXPECT_TRUE(isGraphemeBoundary(text, 0));
  EXPECT_TRUE(isGraphemeBoundary(text, 1));   // before e
  EXPECT_FALSE(isGraphemeBoundary(text, 2));  // between e and its accent
  EXPECT_FALSE(isGraphemeBoundary(text, 3));  // inside the accent's bytes
  EXPECT_TRUE(isGraphemeBoundary(text, 4));   // before CR
  EXPECT_FALSE(isGraphemeBoundary(text, 5));  // between CR and LF
  EXPECT_TRUE(isGraphemeBoundary(text, text.size()));
  // A head never ends inside a cluster.
  const std::pair<std::size_t, std::string> heads[] = {{0, ""},
                                                       {1, "x"},
                                                       {2, "x"},
                                                       {3, "x"},
                                                       {4, "xe\u0301"},
                                                       {5, "xe\u0301"},
                                                       {6, "xe\u0301\r\n"},
                                                       {100, text}};
  for (const auto& [bytes, head] : heads) EXPECT_EQ(graphemeHead(text, bytes), head) << bytes;
  // Elided text keeps whole clusters and says that it was cut; text that fits is not marked.
  EXPECT_EQ(elided(text, 3), "x…");
  EXPECT_EQ(elided(text, text.size()), text);
}

TEST(Unicode, CanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEqual("\u00e9", "e\u0301"));
  EXPECT_TRUE(canonicallyEqual("\u1E69", "s\u0323\u0307"));  // mark order is canonical
  EXPECT_TRUE(canonicallyEqual("s\u0307\u0323", "s\u0323\u0307"));
  EXPECT_FALSE(canonicallyEqual("\u00e9", "e"));
  EXPECT_FALSE(canonicallyEqual("\uFB01", "fi"));  // compatibility only, not canonical
  EXPECT_EQ(nfc("e\u0301"), "\u00e9");
  EXPECT_EQ(nfd("\u00e9"), "e\u0301");
}

TEST(Unicode, FullCaseMappingsMayChangeLength) {
  struct Case {
    std::string text, lower, upper, folded;
  };
  const std::vector<Case> cases = {
      {"Save As", "save as", "SAVE AS", "save as"},
      {"Stra\u00dfe", "stra\u00dfe", "STRASSE", "strasse"},
      {"\uFB01le", "\uFB01le", "FILE", "file"},
      {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL", "i\u0307stanbul"},  // root locale
      {"\u03A3\u039F\u03A6\u039F\u03A3", "\u03C3\u03BF\u03C6\u03BF\u03C2",
       "\u03A3\u039F\u03A6\u039F\u03A3", "\u03C3\u03BF\u03C6\u03BF\u03C3"},  // final sigma
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercased(c.text), c.lower) << c.text;
    EXPECT_EQ(uppercased(c.text), c.upper) << c.text;
    EXPECT_EQ(caseFolded(c.text), c.folded) << c.text;
  }
}

TEST(Unicode, ComparisonKeysFoldCaseAndDiacritics) {
  struct Case {
    std::string text;
    FoldOptions options;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"Cre\u0300me Br\u00fbl\u00e9e", {}, "Cr\u00e8me Br\u00fbl\u00e9e"},  // NFC only
      {"Cr\u00e8me Br\u00fbl\u00e9e", {false, true}, "Creme Brulee"},
      {"\u00c9COLE", {true, false}, "\u00e9cole"},
      {"\u00c9COLE", {true, true}, "ecole"},
      {"E\u0301COLE", {true, true}, "ecole"},
      {"\u0130", {true, true}, "i"},
      {"STRASSE", {true, false}, "strasse"},
      {"Stra\u00dfe", {true, false}, "strasse"},
      {"\u00d8resund", {true, true}, "\u00f8resund"},  // no decomposition, so it stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comparisonKey(c.text, c.options), c.key) << c.text;
  }
  EXPECT_EQ(diacriticFolded("na\u00efve\u0301"), "naive");
}

TEST(Unicode, TrimsUnicodeWhiteSpaceAndNewlines) {
  struct Case {
    std::string text, trimmed;
  };
  const std::vector<Case> cases = {
      {"  Open  ", "Open"},
      {"\t\n\r\v\fOpen\n", "Open"},
      {"\u00a0\u2003Open\u3000\u0085\u2028\u2029", "Open"},
      {"Open Recent", "Open Recent"},
      {" \u00a0 ", ""},
      {"", ""},
      {"\u200bOpen", "\u200bOpen"},  // zero-width space is not White_Space
      {" \xffOpen ", "\xffOpen"},    // a malformed byte stops trimming and is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimmedWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
  }
}

TEST(Unicode, ReplacesWholeCharactersOnly) {
  struct Case {
    std::string text, target, replacement, result;
  };
  const std::string orc = "\uFFFC ";
  const std::vector<Case> cases = {
      {"Open\nRecent", "\n", " \u2022 ", "Open \u2022 Recent"},
      {"A\r\nB", "\n", " \u2022 ", "A\r\nB"},  // LF inside CR LF is not a character of its own
      {orc + "Save" + orc, orc, "", "Save"},
      {"e\u0301e", "e", "x", "e\u0301x"},  // the base of a cluster is not an occurrence
      {"aaa", "a", "bb", "bbbbbb"},
      {"abc", "", "x", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replacingOccurrences(c.text, c.target, c.replacement), c.result) << c.text;
  }
}

TEST(Unicode, UTF16RoundTrip) {
  const std::string text = "File \u2192 \U0001F3A4 caf\u00e9";
  const std::u16string utf16 = toUTF16(text);
  EXPECT_EQ(utf16.size(), 14u);  // the microphone is a surrogate pair
  EXPECT_EQ(toUTF8(utf16), text);
  EXPECT_EQ(toUTF16("\xff"), u"\uFFFD");
  EXPECT_EQ(toUTF8(u"a\xD800"), "a\uFFFD");  // lone surrogate
}

}  // namespace
