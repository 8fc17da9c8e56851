#pragma once
// Owning references to libatspi objects for test code.

#include <atspi/atspi.h>

#include <memory>
#include <string>

namespace testsupport {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

using AtspiRef = std::unique_ptr<AtspiAccessible, GObjectUnref>;

// Takes ownership of a returned string; "" for null.
inline std::string takeString(char* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace testsupport
