#include "Platform/Concurrency/ThreadName.h"

#include <pthread.h>

#include <string>

namespace platform {

void nameThisThread(std::string_view name) {
  // A longer name is refused outright (ERANGE), so it is cut to what the kernel keeps.
  const std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace platform
