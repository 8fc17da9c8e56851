/*
 * Checks the JSON form of a frecency collection in both directions, and the rule for the URL
 * strings that serve as its keys. Encoding gives an object whose "items" array alternates a URL
 * with its record of visits and count. Decoding returns either a collection or an error text
 * naming the first thing wrong, and the tests compare that text exactly.
 */
#include "QuorKit/Features/FrecencyKit/FrecencyFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace QuorKit {
namespace {

using nlohmann::json;

TEST(FrecencyFile, EncodesItemsAsAlternatingURLsAndRecords) {
  URLFrecencyCollection collection;
  collection.add("menubar://org.xfce.mousepad/File/Save%20As%E2%80%A6", {100});
  const json document = encodeFrecencyFile(collection);
  EXPECT_EQ(document,
            json::parse(R"({"items": ["menubar://org.xfce.mousepad/File/Save%20As%E2%80%A6",
                                                {"visits": [100.0], "count": 1}]})"));
  // Fractions of a second survive the text form.
  collection.add("menubar://org.xfce.mousepad/File/Save%20As%E2%80%A6", {7.25e8 + 0.123456});
  // Goes through dump and parse because only the text form could lose digits. The second visit has
  // the same URL, so it joins the existing record instead of adding a pair.
  const json reread = json::parse(encodeFrecencyFile(collection).dump());
  EXPECT_EQ(decodeFrecencyFile(reread).collection, collection);
}

TEST(FrecencyFile, ReadsWhatTheStandardCoderWrites) {
  // Escaped slashes, integers for dates, members in any order, unknown members ignored.
  const json document = json::parse(
      R"({"items": ["menubar:\/\/app\/Edit\/Copy", {"count": 2.0, "visits": [1, 2.5], "x": 0}],
          "version": 3})");
  // A count written as 2.0 is taken as the integer 2, since only its value has to be whole; 1.5 is
  // refused in the test below.
  const FrecencyFileContent content = decodeFrecencyFile(document);
  ASSERT_TRUE(content.collection) << content.error;
  EXPECT_EQ(content.collection->items.at("menubar://app/Edit/Copy"),
            (FrecencyRecord{{{1}, {2.5}}, 2}));
  // No items is a valid, empty collection, not a failure.
  EXPECT_TRUE(decodeFrecencyFile(json::parse(R"({"items": []})")).collection);
}

TEST(FrecencyFile, AnyFaultMakesTheWholeFileUnreadable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "the file does not hold an object"},
      {"{}", "the file has no \"items\""},
      {R"({"items": {}})", "\"items\" is not an array"},
      {R"({"items": ["menubar://a"]})", "\"items\" ends with a URL without a record"},
      {R"({"items": [1, {"visits": [], "count": 0}]})", "items[0] is not a URL string"},
      {R"({"items": ["a b", {"visits": [], "count": 0}]})", "items[0] is not a URL"},
      {R"({"items": ["menubar://a", []]})", "items[1] is not a record"},
      {R"({"items": ["menubar://a", {"count": 1}]})", "items[1] has no \"visits\""},
      {R"({"items": ["menubar://a", {"visits": 1, "count": 1}]})",
       "items[1].visits is not an array"},
      {R"({"items": ["menubar://a", {"visits": ["1"], "count": 1}]})",
       "items[1].visits holds a value that is not a finite number"},
      {R"({"items": ["menubar://a", {"visits": []}]})", "items[1] has no \"count\""},
      {R"({"items": ["menubar://a", {"visits": [], "count": 1.5}]})",
       "items[1].count is not an integer"},
      {R"({"items": ["menubar://a", {"visits": [], "count": 9223372036854775808}]})",
       "items[1].count is not an integer"},
      {R"({"items": ["menubar://a", {"visits": [], "count": 1}, "menubar://b", {"visits": []}]})",
       "items[3] has no \"count\""},
  };
  // Indexes in the messages count URLs and records alike, so the record of the second pair is
  // items[3]. In that case the first pair is sound, yet no collection is returned. The count
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
  for (const auto& [text, error] : cases) {
    const FrecencyFileContent content = decodeFrecencyFile(json::parse(text));
    EXPECT_FALSE(content.collection) << text;
    EXPECT_EQ(content.error, error) << text;
  }
  // Only a document built in memory holds an infinity; it could not be written back.
  const json infinite = {{"items", {"menubar://a", {{"visits", {HUGE_VAL}}, {"count", 1}}}}};
  // In nlohmann's brace lists, pairs that each start with a string become an object, while the
  // list starting with the URL stays an array, so the record is items[1].
  EXPECT_EQ(decodeFrecencyFile(infinite).error,
            "items[1].visits holds a value that is not a finite number");
}

TEST(FrecencyFile, URLStrings) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"menubar://org.xfce.mousepad/File/Open%E2%80%A6", true},
      {"menubar://org.xfce.mousepad/View/_?id=zoom-in", true},
      {"menubar://app/Fen\u00EAtre", true},  // an IRI
      {"relative/path", true},
      {"", false},
      {"menubar://app/Save As", false},
      {"menubar://app/100%", false},
      {"menubar://app/%4", false},
      {"1menubar://app", false},
      {"menubar://app/a#b#c", false},
      {"menubar://app/\t", false},
      {"menubar://app/\xff", false},
      {"menubar://app/{x}", false},
  };
  // Relative references and non-ASCII letters pass, but the empty string does not. A percent sign
  // needs two hex digits after it, so both "100%" and "%4" fail; a scheme cannot start with a
  // digit, a second "#" is refused, and the byte 0xff is not valid UTF-8.
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidURLString(text), valid) << text;
}

}  // namespace
}  // namespace QuorKit
