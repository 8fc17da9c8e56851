#pragma once

#include <string_view>

namespace platform {

// Names the calling thread for `top -H`, debuggers and profilers. Linux keeps 15 bytes of it.
void nameThisThread(std::string_view name);

}  // namespace platform
