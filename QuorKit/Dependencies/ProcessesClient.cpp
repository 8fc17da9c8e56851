/*
 * Answers process queries from /proc by carrying the pid in the low half of a serial number.
 * getProcessForPID packs it, and getProcessInformation unpacks it and reads the process afresh.
 * Nothing is held between the two calls, so a process may exit in between and the second call then
 * reports kProcessNotFound.
 */
#include "QuorKit/Dependencies/ProcessesClient.h"

#include "Platform/X11/Process.h"

namespace QuorKit {

ProcessesClient ProcessesClient::liveValue() {
  ProcessesClient client;
  client.getProcessInformation = [](const ProcessSerialNumber* psn,
                                    ProcessInfoRec* info) -> std::int16_t {
    // Everything is checked before the first write, so a failed call leaves the record as it was.
    if (!psn || !info || psn->highLongOfPSN != 0 || psn->lowLongOfPSN == 0) return kProcessNotFound;
    const auto process = platform::x11::readProcess(static_cast<pid_t>(psn->lowLongOfPSN));
    if (!process) return kProcessNotFound;
    info->processType = kProcessTypeApplication;
    info->processSignature = 0;
    info->processName = process->command;
    info->processLocation = process->executable;
    return kProcessNoErr;
  };
  client.getProcessForPID = [](std::int32_t pid, ProcessSerialNumber* psn) -> std::int32_t {
    // A zombie still has a process entry: it is found, and the sysctl client tells it apart.
    if (!psn || pid <= 0 || !platform::x11::processStartTime(pid)) return kProcessNotFound;
    *psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(pid)};
    return kProcessNoErr;
  };
  return client;
}

}  // namespace QuorKit
