// The glTF library's code, compiled once here; everything else includes only
// its declarations. Its settings are the target's (hostsim/output/CMakeLists.txt).
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
