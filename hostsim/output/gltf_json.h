// The JSON chunk of a .glb as the glTF library writes it, for an export that writes the binary
// chunk itself as it goes.
#pragma once

#include <tiny_gltf.h>

#include <cstddef>
#include <string>

namespace hostsim {

// The JSON of `model` whose first buffer, of `binaryLength` bytes, is the file's binary chunk;
// the buffer's bytes are not read (the model may hold none). GltfJsonChunk gives the same text
// as GltfJsonChunkWhole, made in parts, so that the library's whole document of a crowd is never
// in memory; it hands the model back as it found it. `inParts`, when given, says whether the text
// was made in parts (a model with fewer than two of each long array's elements is made whole).
std::string GltfJsonChunk(tinygltf::Model& model, std::size_t binaryLength,
                          bool* inParts = nullptr);
std::string GltfJsonChunkWhole(const tinygltf::Model& model, std::size_t binaryLength);

}  // namespace hostsim
