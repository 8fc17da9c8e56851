/*
 * Imitates the sysctl process query on top of /proc. run recognises a single four-part name and
 * hands its pid to processQuery, which follows the sysctl buffer rules. isZombieProcess goes
 * through run, so replacing that one function also changes its answer.
 */
#include "QuorKit/Dependencies/SysctlClient.h"

#include <cerrno>
#include <cstring>

#include "Platform/X11/Process.h"

namespace QuorKit {

namespace {

int processQuery(std::int32_t pid, void* oldValue, std::size_t* oldLength) {
  if (!oldLength) {
    errno = EINVAL;
    return -1;
  }
  // A null buffer asks only for the size needed, whether or not the process exists.
  if (!oldValue) {
    *oldLength = sizeof(KinfoProc);
    return 0;
  }
  if (*oldLength < sizeof(KinfoProc)) {
    errno = ENOMEM;
    return -1;
  }
  const auto process = pid > 0 ? platform::x11::readProcess(pid) : std::nullopt;
  if (!process) {
    *oldLength = 0;
    return 0;
  }
  KinfoProc record;
  record.pid = pid;
  record.state = process->state;
  // At most 15 of the 16 bytes are copied; the last keeps its initial zero and ends the string.
  std::strncpy(record.command, process->command.c_str(), sizeof record.command - 1);
  // Copying bytes makes no demand on the alignment of the caller's buffer.
  std::memcpy(oldValue, &record, sizeof record);
  *oldLength = sizeof record;
  return 0;
}

}  // namespace

bool SysctlClient::isZombieProcess(std::int32_t pid) const {
  KinfoProc record;
  std::size_t length = sizeof record;
  const int name[] = {kCtlKern, kKernProc, kKernProcPid, pid};
  // The status is not needed: the record starts empty and stays so when nothing was found.
  run(name, &record, &length, nullptr, 0);
  // Both tests matter: a missing process sets the length to 0, while a failed run may leave the
  // length alone but the state at '\0'.
  return length == sizeof record && record.state == 'Z';
}

SysctlClient SysctlClient::liveValue() {
  return SysctlClient{.run = [](std::span<const int> name, void* oldValue, std::size_t* oldLength,
                                const void* newValue, std::size_t) -> int {
    if (name.size() == 4 && name[0] == kCtlKern && name[1] == kKernProc &&
        name[2] == kKernProcPid && !newValue) {
      return processQuery(name[3], oldValue, oldLength);
    }
    errno = ENOTSUP;
    return -1;
  }};
}

}  // namespace QuorKit
