#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

// A process by serial number: on Linux the process identifier in `lowLongOfPSN`.
struct ProcessSerialNumber {
  std::uint32_t highLongOfPSN = 0;
  std::uint32_t lowLongOfPSN = 0;
  bool operator==(const ProcessSerialNumber&) const = default;
};

// The four-character process type of an ordinary process ('APPL').
inline constexpr std::uint32_t kProcessTypeApplication = 0x4150504C;
// Status codes.
inline constexpr std::int32_t kProcessNoErr = 0;
inline constexpr std::int32_t kProcessNotFound = -600;  // procNotFound

// What /proc tells about a process, in the shape of the process information record.
struct ProcessInfoRec {
  std::uint32_t processType = 0;       // kProcessTypeApplication; Linux has no other kinds
  std::uint32_t processSignature = 0;  // always 0: no creator codes
  std::string processName;             // /proc/<pid>/comm
  std::string processLocation;         // the resolved executable, empty when not ours to read
  bool operator==(const ProcessInfoRec&) const = default;
};

struct ProcessesClient {
  // Fills the record from /proc; kProcessNotFound when the process has gone.
  std::function<std::int16_t(const ProcessSerialNumber*, ProcessInfoRec*)> getProcessInformation =
      platform::unimplemented<std::int16_t(const ProcessSerialNumber*, ProcessInfoRec*)>(
          "ProcessesClient.getProcessInformation", std::int16_t{0});
  // Fills the serial number when the process exists; kProcessNotFound otherwise.
  std::function<std::int32_t(std::int32_t pid, ProcessSerialNumber*)> getProcessForPID =
      platform::unimplemented<std::int32_t(std::int32_t, ProcessSerialNumber*)>(
          "ProcessesClient.getProcessForPID", std::int32_t{0});

  static ProcessesClient liveValue();
  static ProcessesClient testValue() { return ProcessesClient{}; }
  static ProcessesClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "processesClient";
};

}  // namespace QuorKit
