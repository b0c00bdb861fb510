// The glTF library's code, compiled once here; everything else includes only
// its declarations. Its settings are the target's (hostsim/output/CMakeLists.txt).
// The declarations first: the library's header holds its code only once.
#include "gltf_json.h"

#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>

namespace hostsim {

namespace {

using namespace tinygltf;

// One element's JSON text, as the library's serializer of such elements writes it.
template <typename T>
std::string ElementText(const T& element, void (*serialize)(const T&, json&)) {
  json o;
  serialize(element, o);
  return JsonToString(o);
}

// In `text`, the one array `key` of one element `one` made the array of `all`, each element's
// text from the library; false, `text` unchanged, when the array is not found exactly once.
template <typename T>
bool Fill(std::string& text, const char* key, const T& one, const std::vector<T>& all,
          void (*serialize)(const T&, json&)) {
  const std::string pattern = std::string("\"") + key + "\":[" + ElementText(one, serialize) + "]";
  const std::size_t at = text.find(pattern);
  if (at == std::string::npos || text.find(pattern, at + 1) != std::string::npos) return false;
  std::string filled = text.substr(0, at) + "\"" + key + "\":[";
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) filled += ',';
    filled += ElementText(all[i], serialize);
  }
  filled += ']';
  filled.append(text, at + pattern.size(), std::string::npos);
  text = std::move(filled);
  return true;
}

}  // namespace

// What TinyGLTF::WriteGltfSceneToStream writes as the JSON chunk of a .glb, with the library's own
// serializers, for a model whose first buffer is the binary chunk and has no images; the
// buffer's length is given rather than read from its bytes, which the caller writes itself.
std::string GltfJsonChunkWhole(const tinygltf::Model& model, std::size_t binaryLength) {
  JsonDocument output;
  SerializeGltfModel(&model, output);
  if (!model.buffers.empty()) {
    json buffers;
    JsonReserveArray(buffers, model.buffers.size());
    for (std::size_t i = 0; i < model.buffers.size(); ++i) {
      const Buffer& b = model.buffers[i];
      json buffer;
      if (i == 0 && b.uri.empty()) {
        SerializeNumberProperty("byteLength", binaryLength, buffer);
        if (b.name.size()) SerializeStringProperty("name", b.name, buffer);
        if (b.extras.Type() != NULL_TYPE) SerializeValue("extras", b.extras, buffer);
      } else {
        SerializeGltfBuffer(b, buffer);
      }
      JsonPushBack(buffers, std::move(buffer));
    }
    JsonAddMember(output, "buffers", std::move(buffers));
  }
  return JsonToString(output);
}

// The same text without the whole document in memory at once: the library writes the model with
// one element in each long array (accessors, views, nodes, the animation's channels and
// samplers), and then each array's elements one at a time in its place.
std::string GltfJsonChunk(tinygltf::Model& model, std::size_t binaryLength, bool* inParts) {
  if (inParts) *inParts = false;
  std::vector<Accessor> accessors;
  std::vector<BufferView> views;
  std::vector<Node> nodes;
  std::vector<AnimationChannel> channels;
  std::vector<AnimationSampler> samplers;
  Animation* animation = model.animations.size() == 1 ? &model.animations[0] : nullptr;
  const bool sliced = model.accessors.size() > 1 && model.bufferViews.size() > 1 &&
                      model.nodes.size() > 1 && animation && animation->channels.size() > 1 &&
                      animation->samplers.size() > 1;
  if (!sliced) return GltfJsonChunkWhole(model, binaryLength);
  auto keepOne = [](auto& from, auto& to) {
    to.swap(from);
    from.push_back(to.front());
  };
  keepOne(model.accessors, accessors);
  keepOne(model.bufferViews, views);
  keepOne(model.nodes, nodes);
  keepOne(animation->channels, channels);
  keepOne(animation->samplers, samplers);
  std::string text = GltfJsonChunkWhole(model, binaryLength);
  const bool filled =
      Fill(text, "accessors", model.accessors[0], accessors, SerializeGltfAccessor) &&
      Fill(text, "bufferViews", model.bufferViews[0], views, SerializeGltfBufferView) &&
      Fill(text, "nodes", model.nodes[0], nodes, SerializeGltfNode) &&
      Fill(text, "channels", animation->channels[0], channels, SerializeGltfAnimationChannel) &&
      Fill(text, "samplers", animation->samplers[0], samplers, SerializeGltfAnimationSampler);
  model.accessors.swap(accessors);
  model.bufferViews.swap(views);
  model.nodes.swap(nodes);
  animation->channels.swap(channels);
  animation->samplers.swap(samplers);
  if (inParts) *inParts = filled;
  return filled ? text : GltfJsonChunkWhole(model, binaryLength);
}

}  // namespace hostsim
