#include "hostsim/core/module_registry.h"

#include <unordered_set>

namespace hostsim {
namespace {

// Leaked on purpose: modules may still be closed while static objects are
// being destroyed at exit, after a function-local registry would be gone.
std::unordered_set<Module*>& Registry() {
  static auto* modules = new std::unordered_set<Module*>();
  return *modules;
}

}  // namespace

Module* ModuleOf(HMODULE handle) {
  if (!handle) return nullptr;
  // Look the handle up before treating it as a record, so a foreign or stale
  // handle is never dereferenced.
  auto* candidate = reinterpret_cast<Module*>(handle);
  return Registry().count(candidate) ? candidate : nullptr;
}

HMODULE RegisterModule(Module* module) {
  if (!module) return nullptr;
  Registry().insert(module);
  return reinterpret_cast<HMODULE>(module);
}

void UnregisterModule(HMODULE handle) {
  Module* module = ModuleOf(handle);
  if (!module) return;
  Registry().erase(module);
  delete module;
}

const ResourceData* ResourcesOf(HINSTANCE handle) {
  Module* module = ModuleOf(handle);
  if (!module || !module->isResource) return nullptr;
  return &module->resources;
}

int OpenModuleCount() { return static_cast<int>(Registry().size()); }

}  // namespace hostsim
