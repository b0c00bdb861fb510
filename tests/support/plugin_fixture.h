// Loads a built plug-in through the host's loader, as the host does, and
// makes behaviors of its class.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "hostsim/core/loader.h"

namespace testsupport {

inline std::string PluginPath(const std::string& file) {
  return std::string(VORN_PLUGIN_DIR) + "/" + file;
}

// A loaded plug-in for the life of the object.
class LoadedPlugin {
 public:
  explicit LoadedPlugin(const std::string& file);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  hostsim::Plugin& plugin() { return plugin_; }
  ClassDesc2* desc() const;
  // A new behavior of the plug-in's class; deleted by the caller with DestroySelf.
  BaseBehavior* Create() const;

 private:
  hostsim::Plugin plugin_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testsupport
