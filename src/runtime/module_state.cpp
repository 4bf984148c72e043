#include "src/runtime/module_state.h"

#include <memory>
#include <vector>

namespace lz {

std::atomic<LONG> ModuleLockCount{0};

namespace {

struct ModuleState {
    HMODULE instance = nullptr;
    std::mutex typeInfoLock;
    std::mutex releaseListLock;
    std::vector<std::function<void()>> releaseList;
};

// The state lives from the attach step to the detach step, not from static
// construction to static destruction: at process exit static destructors may run
// before the module's own detach step.
alignas(ModuleState) unsigned char storage[sizeof(ModuleState)];
ModuleState* current = nullptr;

ModuleState& State()
{
    if (!current) ModuleAttach();
    return *current;
}

} // namespace

void ModuleAttach()
{
    if (current) return;
    current = std::construct_at(reinterpret_cast<ModuleState*>(storage));
    current->instance = ModuleFromAddress(reinterpret_cast<const void*>(&ModuleAttach));
}

void ModuleDetach()
{
    if (!current) return;
    // A callback may release objects whose destruction comes back here; take the list first.
    std::vector<std::function<void()>> callbacks = std::move(current->releaseList);
    for (std::function<void()>& callback : callbacks) callback();
    callbacks.clear();
    std::destroy_at(current);
    current = nullptr;
}

HMODULE ModuleInstance() { return State().instance; }
std::mutex& TypeInfoLock() { return State().typeInfoLock; }

void AddToReleaseList(std::function<void()> callback)
{
    std::lock_guard lock(State().releaseListLock);
    State().releaseList.push_back(std::move(callback));
}

} // namespace lz
