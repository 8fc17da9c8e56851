#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Packages/UserScriptService/UserScript.h"
#include "Packages/UserScriptService/UserScriptError.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"

namespace UserScriptService {

namespace detail {
struct ScriptServices;
}

using ScriptMapStream = platform::AsyncThrowingStream<ScriptMap>;

// How long file-system changes are gathered before one rescan.
inline constexpr std::chrono::duration<double> kScriptsWatchLatency{5.0};

// The scripts folder: one sub-folder per target bundle identifier, scripts at any depth below it.
//
// `scripts` returns a stream whose first element is the current map; a new complete map follows
// every batch of changes. The watch belongs to the stream: dropping the stream or cancelling its
// consumer stops the watch. When the watch fails the stream finishes with that error, and when
// the watch ends the stream finishes, so a consumer never mistakes a stale map for a current one.
// Throws the file manager's error when the folder cannot be located or created.
platform::Task<ScriptMapStream> scripts(
    std::chrono::duration<double> latency = kScriptsWatchLatency);

// Runs the script file with no arguments; fails only with UserScriptError (or the caller's
// cancellation).
platform::Task<void> execute(URL url);

namespace detail {

// One full scan of `root` (already free of symbolic links).
ScriptMap scan(const ScriptServices& services, const URL& root);

// The record of one enumerated file, or none when it does not qualify as a script.
std::optional<UserScript> makeScript(const ScriptServices& services, const URL& root,
                                     const URL& file);

platform::Task<ScriptMapStream> scripts(ScriptServices services,
                                        std::chrono::duration<double> latency);
platform::Task<void> execute(ScriptServices services, URL url);

// "My Script.sh" -> "My Script", "a.b.sh" -> "a.b", ".profile" stays, "run" stays.
std::string titleOf(const std::string& fileName);

}  // namespace detail

}  // namespace UserScriptService
