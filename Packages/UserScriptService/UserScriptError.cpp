/*
 * Maps each error case to its user-facing sentence and its case name, and hands that sentence to
 * std::exception handlers.
 */
#include "Packages/UserScriptService/UserScriptError.h"

namespace UserScriptService {

std::string_view UserScriptError::message() const {
  switch (value) {
    case scriptLoad:
      return "Failed to load the script\u2019s file. Make sure it exists and of a supported "
             "format.";
    case nonZeroExitCode:
      return "Script terminated with an error.";
  }
  return {};
}

std::string_view UserScriptError::name() const {
  switch (value) {
    case scriptLoad:
      return "scriptLoad";
    case nonZeroExitCode:
      return "nonZeroExitCode";
  }
  return {};
}

// For both cases the view covers a whole string literal, so the pointer is null-terminated and
// outlives the error.
const char* UserScriptError::what() const noexcept {
  return message().data();
}

}  // namespace UserScriptService
