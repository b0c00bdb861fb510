// The stand-in's parameter block, with what the host itself needs beyond the
// plug-in's view: keys for animatable floats, the panel binding, the saved
// form, and the node bookkeeping behind message 562.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/core/api.h"
#include "paramblock.h"

namespace hostsim {

class HeadlessPanel;

// One stored value of any parameter type.
struct StoredValue {
  ParamType type = TYPE_FLOAT;
  float f = 0.0f;
  int i = 0;
  Point3 p;
  std::string s;
  SceneNode* node = nullptr;
};

struct FloatKey {
  TimeValue t;
  float v;
};

// One parameter's content in the saved form.
struct SavedParam {
  ParamID id = 0;
  ParamType type = TYPE_FLOAT;
  std::vector<StoredValue> values;  // one for a plain parameter, the entries for a table
  std::vector<FloatKey> keys;       // an animatable float's keys, when it has any
};

class HOSTSIM_CORE_API HostParamBlock : public ParameterBlock {
 public:
  // A block with the description's defaults, owned by `owner` (may be null).
  static HostParamBlock* Create(ParamBlockDesc2* desc, ReferenceMaker* owner);

  // Keys of an animatable float: reads are linear between keys, held outside.
  virtual BOOL SetFloatKeys(ParamID id, const std::vector<FloatKey>& keys) = 0;
  virtual std::vector<FloatKey> FloatKeys(ParamID id) = 0;

  // The saved form, in the description's order, and back. Load replaces
  // every listed parameter; false (block unchanged) when an ID or type does
  // not match the description, with `error` saying which.
  virtual std::vector<SavedParam> Save() = 0;
  virtual bool Load(const std::vector<SavedParam>& params, std::string& error) = 0;

  // Changes of the block's content so far (every value, table, key and node it holds): what a
  // reader keeps of it stays right while this count stays the same.
  virtual std::uint64_t ContentChanges() const = 0;

  // The panel showing this block, set by the host while it is open.
  virtual void SetPanel(HeadlessPanel* panel) = 0;
  virtual void SetOwner(ReferenceMaker* owner) = 0;
};

// Live blocks, for leak checks.
HOSTSIM_CORE_API int LiveParamBlockCount();

}  // namespace hostsim
