#include "Packages/TavrelCLICore/Internal/CLIOutput.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace TavrelCLICore {

std::string encodeJSON(const CLIOutput& output) {
  // Insertion order keeps the keys in the order readers see them documented.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const CLIItem& item : output.items) {
    nlohmann::ordered_json object = {
        {"title", item.title}, {"path", item.path}, {"indices", item.indices}};
    if (item.shortcut) object["shortcut"] = *item.shortcut;
    if (item.mark) object["mark"] = *item.mark;
    if (item.bundleId) object["bundle_id"] = *item.bundleId;
    items.push_back(std::move(object));
  }
  nlohmann::ordered_json root = {{"items", std::move(items)}};

  std::string text;
  try {
    text = root.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error& error) {
    throw std::invalid_argument(error.what());
  }
  // Outside strings compact JSON holds no "/", so every slash in the text belongs to a string.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace TavrelCLICore
