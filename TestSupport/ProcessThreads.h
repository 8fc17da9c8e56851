#pragma once
// The threads of a running process, as /proc lists them.

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace testsupport {

// The ids of `pid`'s threads named `name` now (the name a thread gives itself, `top -H`), lowest
// first. A thread that ends and another that starts under the same name have different ids.
std::vector<pid_t> threadsNamed(pid_t pid, std::string_view name);

}  // namespace testsupport
