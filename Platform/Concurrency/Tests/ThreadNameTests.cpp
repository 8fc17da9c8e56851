#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "Platform/Concurrency/ThreadName.h"

namespace platform {
namespace {

std::string nameOfThread(const char* given) {
  std::string seen;
  std::thread([&] {
    nameThisThread(given);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  return seen;
}

// The kernel keeps 15 bytes and refuses a longer name outright: it is cut, not lost.
TEST(ThreadName, IsKeptWhereItFitsAndCutWhereItDoesNot) {
  EXPECT_EQ(nameOfThread("accessibility"), "accessibility");
  EXPECT_EQ(nameOfThread("keyboard-layouts-watch"), "keyboard-layout");
}

}  // namespace
}  // namespace platform
