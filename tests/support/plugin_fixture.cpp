/*
 * Ties a plug-in's load and unload to one object's lifetime; lookups return null after a failed
 * load or when the plug-in lists no class.
 */
#include "plugin_fixture.h"

namespace testsupport {

LoadedPlugin::LoadedPlugin(const std::string& file) {
  ok_ = hostsim::LoadPlugin(PluginPath(file), plugin_, error_);
}

LoadedPlugin::~LoadedPlugin() {
  if (ok_) hostsim::UnloadPlugin(plugin_);
}

ClassDesc2* LoadedPlugin::desc() const {
  if (!ok_ || plugin_.classes.empty()) return nullptr;
  return static_cast<ClassDesc2*>(plugin_.classes[0]);
}

BaseBehavior* LoadedPlugin::Create() const {
  ClassDesc2* cd = desc();
  if (!cd) return nullptr;
  return static_cast<BaseBehavior*>(cd->CreateInstance(FALSE));
}

}  // namespace testsupport
