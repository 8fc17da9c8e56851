#pragma once

// The frecency file, recents.json:
//   {"items": ["<URL>", {"visits": [<seconds since 2001-01-01 UTC>, ...], "count": <integer>},
//   ...]}
// "items" alternates an item's URL and its record. Every key is required; a missing key, a value
// of the wrong type or a string that is not a URL makes the whole file unreadable.

#include "QuorKit/Features/FrecencyKit/FrecencyRecord.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace QuorKit {

// Menu items are identified by the absolute string of their URL.
using URLFrecencyCollection = FrecencyCollection<std::string>;

// An absolute or relative URL reference: ASCII characters that RFC 3986 allows (a "%" starts a
// two-digit escape), well-formed UTF-8 beyond ASCII (IRIs), a valid scheme when one is given.
// Empty text, white space and control characters are not URLs.
bool isValidURLString(std::string_view text);

struct FrecencyFileContent {
  std::optional<URLFrecencyCollection> collection;
  std::string error;  // why the file cannot be read, when collection is empty
};

FrecencyFileContent decodeFrecencyFile(const nlohmann::json& document);
nlohmann::json encodeFrecencyFile(const URLFrecencyCollection& collection);

// The codec of the shared file value; an undecodable document is logged with its reason.
struct FrecencyFileCodec {
  static std::optional<URLFrecencyCollection> decode(const nlohmann::json& document);
  static nlohmann::json encode(const URLFrecencyCollection& collection);
};

}  // namespace QuorKit
