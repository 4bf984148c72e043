// The module's process-wide state: its own handle, the count that decides whether
// it may be unloaded, the locks of the server machinery and the release list.
#pragma once

#include "platform/com/comptr.h"
#include "platform/base/types.h"
#include "platform/process/module.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace lz {

// Live objects plus server locks and outside class-object references.
extern std::atomic<LONG> ModuleLockCount;

// Sets up the module state (the module's handle, found from its own address).
// Runs when the module is loaded; anything that needs the state before that
// (tests that link the module's code) attaches on first use.
void ModuleAttach();
// Runs the release list and drops the locks.
void ModuleDetach();

HMODULE ModuleInstance();
std::mutex& TypeInfoLock();
// Adds a callback that the detach step runs once (cached type information).
void AddToReleaseList(std::function<void()> callback);

} // namespace lz
