/*
 * Turns a permission kind into its title, its symbol name and its current grant status, and starts
 * the request for a kind that needs one here. The status comes from clients looked up in the
 * dependency registry and is asked anew on each call; nothing is cached. The stream operators and
 * the hash at the end treat a Permission as a plain value.
 */
#include "QuorKitPrivate/PermissionsKit/Permission.h"

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Foundation/Hashing.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"
#include "Ulmora/Public/AXClient.h"

namespace QuorKitPrivate {

// The enumerators run from 0 to 2: 2 gives fullDiskAccess, while 3 and -1 give nullopt. A new
// enumerator needs the upper bound raised, or its raw value is refused.
std::optional<Permission::Kind> Permission::kindFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue > 2) return std::nullopt;
  return static_cast<Kind>(rawValue);
}

std::string_view permissionTitle(Permission::Kind kind) {
  switch (kind) {
    case Permission::Kind::accessibility:
      return "Accessibility";
    case Permission::Kind::recording:
      return "Screen & System Audio Recording";
    case Permission::Kind::fullDiskAccess:
      return "Full Disk Access";
  }
  return "";
}

QuorKit::SymbolName permissionSymbol(Permission::Kind kind) {
  switch (kind) {
    case Permission::Kind::accessibility:
      return "accessibility";
    case Permission::Kind::recording:
      return "record.circle";
    case Permission::Kind::fullDiskAccess:
      return "externaldrive";
  }
  return "";
}

Permission::Status checkGrant(Permission::Kind kind) {
  using Status = Permission::Status;
  switch (kind) {
    case Permission::Kind::accessibility:
      try {
        return platform::dependency<Ulmora::AXClientKey>()->isProcessTrusted(false)
                   ? Status::granted
                   : Status::denied;
      } catch (const Ulmora::AXClientError&) {
        // Kept apart from denied so that a row can say the check itself failed. Exceptions of
        // other types pass on to the caller.
        return Status::checkFailed;
      }
    case Permission::Kind::recording:
      return platform::dependency<QuorKit::CGWindowClient>().preflightScreenCaptureAccess()
                 ? Status::granted
                 : Status::denied;
    case Permission::Kind::fullDiskAccess:
      // No file on Linux is kept from a user's own processes by a per-application grant.
      return Status::granted;
  }
  return Status::denied;
}

bool isGranted(Permission::Kind kind) {
  // checkFailed counts as not granted, so a poll on this test carries on after a failed check.
  return checkGrant(kind) == Permission::Status::granted;
}

void requestGrant(Permission::Kind kind) {
  if (kind == Permission::Kind::accessibility) {
    // Prompt true switches the accessibility bus on; the answer is the trust as it was, and a
    // check that could not be made shows at the next grant test.
    try {
      (void)platform::dependency<Ulmora::AXClientKey>()->isProcessTrusted(true);
    } catch (const Ulmora::AXClientError&) {
    }
  }
}

std::ostream& operator<<(std::ostream& os, Permission::Kind kind) {
  return os << permissionTitle(kind);
}

std::ostream& operator<<(std::ostream& os, const Permission& p) {
  os << "{" << p.kind << (p.required ? ", required" : "") << ", status ";
  // A required accessibility permission without a status prints as "{Accessibility, required,
  // status -}". The reason is not printed.
  if (!p.status) return os << "-}";
  switch (*p.status) {
    case Permission::Status::inProgress:
      return os << "inProgress}";
    case Permission::Status::granted:
      return os << "granted}";
    case Permission::Status::denied:
      return os << "denied}";
    case Permission::Status::checkFailed:
      return os << "checkFailed}";
  }
  return os << "?}";
}

}  // namespace QuorKitPrivate

std::size_t std::hash<QuorKitPrivate::Permission>::operator()(
    const QuorKitPrivate::Permission& p) const noexcept {
  std::size_t seed = 0;
  platform::hashCombine(seed, static_cast<int>(p.kind));
  platform::hashCombine(seed, p.reason);
  platform::hashCombine(seed, p.required);
  // An absent status hashes as -1 because inProgress already has the value 0. Every field compared
  // by == goes in, in a fixed order.
  platform::hashCombine(seed, p.status ? static_cast<int>(*p.status) : -1);
  return seed;
}
