// The stand-in's parameter block: typed reads and writes, tables, keys of
// animatable floats, node references, undo records and change messages.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "classdesc.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/scene.h"
#include "hostsim/core/undo_stack.h"
#include "params_internal.h"
#include "undo.h"

using namespace hostsim::param_types;

SClass_ID ParameterBlock::SuperClassIdentifier() { return PARAMETER_BLOCK_SUPER_CLASS_ID; }

namespace hostsim {

namespace {

// One parameter's content: a plain value, or a table's entries, and an
// animatable float's keys.
struct Slot {
  ParamType type = TYPE_FLOAT;
  StoredValue value;
  std::vector<StoredValue> entries;
  std::vector<FloatKey> keys;
};

template <typename F>
void ForEachNode(const Slot& s, F&& f) {
  if (BaseType(s.type) != TYPE_INODE) return;
  if (IsTable(s.type)) {
    for (const StoredValue& e : s.entries)
      if (e.node) f(e.node);
  } else if (s.value.node) {
    f(s.value.node);
  }
}

StoredValue DefaultValue(const ParamDef& d) {
  StoredValue v;
  v.type = BaseType(d.type);
  v.f = d.defFloat;
  v.i = d.defInt;
  v.p = d.defPoint;
  v.s = d.defString ? d.defString : "";
  return v;
}

float Clamp(const ParamDef* d, float v) {
  if (d && d->hasRange) return std::clamp(v, d->rangeLow, d->rangeHigh);
  return v;
}

int ClampInt(const ParamDef* d, int v) {
  if (!d || !d->hasRange) return v;
  const double c = std::clamp(static_cast<double>(v), static_cast<double>(d->rangeLow),
                              static_cast<double>(d->rangeHigh));
  return static_cast<int>(c);
}

// Linear between keys, held before the first and after the last; narrows
// `valid` to where the value stays the same.
float KeyedValue(const std::vector<FloatKey>& keys, TimeValue t, Interval& valid) {
  const FloatKey& first = keys.front();
  const FloatKey& last = keys.back();
  if (keys.size() == 1) return first.v;
  if (t <= first.t) {
    valid &= Interval(TIME_NegInfinity, first.t);
    return first.v;
  }
  if (t >= last.t) {
    valid &= Interval(last.t, TIME_PosInfinity);
    return last.v;
  }
  auto hi = std::upper_bound(keys.begin(), keys.end(), t,
                             [](TimeValue tt, const FloatKey& k) { return tt < k.t; });
  auto lo = hi - 1;
  valid &= Interval(t, t);
  if (lo->t == t) return lo->v;
  const double u = (static_cast<double>(t) - lo->t) / (static_cast<double>(hi->t) - lo->t);
  return static_cast<float>(lo->v + (static_cast<double>(hi->v) - lo->v) * u);
}

class BlockImpl;

struct BlockRegistry {
  std::unordered_map<std::uint64_t, BlockImpl*> bySerial;
  std::uint64_t next = 1;
};
// Never freed, for the same reason as DescStates.
BlockRegistry& Blocks() {
  static auto* r = new BlockRegistry;
  return *r;
}

// Keeps node pointers held by an undo record from dangling: the record is
// told when one of its nodes is destroyed and forgets it. A node deleted as
// an undo step is kept alive by that step and stays in the record.
class NodeWatch : public ReferenceMaker {
 public:
  explicit NodeWatch(std::vector<Slot*> slots) : slots_(std::move(slots)) {
    for (Slot* s : slots_) ForEachNode(*s, [&](SceneNode* n) { Watch(n); });
  }
  ~NodeWatch() override {
    for (SceneNode* n : nodes_) UnwatchNodeForUndo(this, n);
  }
  RefResult RefChanged(Interval, ReferenceTarget* target, PartID&, RefMessage message) override {
    if (message != REFMSG_TARGET_DELETED) return REF_SUCCEED;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      SceneNode* n = nodes_[i];
      if (static_cast<ReferenceTarget*>(n) != target) continue;
      // The node detaches its dependents itself after this message.
      nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
      watched_.erase(n);
      UnwatchNodeForUndo(this, n);
      for (Slot* s : slots_) {
        if (s->value.node == n) s->value.node = nullptr;
        for (StoredValue& e : s->entries)
          if (e.node == n) e.node = nullptr;
      }
      break;
    }
    return REF_STOP;
  }

 private:
  void Watch(SceneNode* n) {
    // A set beside the list, so that a record of a long node table is made in linear time.
    if (!watched_.insert(n).second) return;
    nodes_.push_back(n);
    WatchNodeForUndo(this, n);
  }
  std::vector<Slot*> slots_;
  std::vector<SceneNode*> nodes_;
  std::unordered_set<SceneNode*> watched_;
};

class BlockImpl : public HostParamBlock {
 public:
  explicit BlockImpl(ParamBlockDesc2* desc) : desc_(desc) {
    serial_ = Blocks().next++;
    Blocks().bySerial[serial_] = this;
    MapIds();
    const int n = desc->Count();
    slots_.resize(n);
    for (int i = 0; i < n; ++i) {
      const ParamDef& d = *desc->ParamAt(i);
      Slot& s = slots_[i];
      s.type = d.type;
      if (IsTable(d.type))
        s.entries.assign(d.tableSize, DefaultValue(d));
      else
        s.value = DefaultValue(d);
    }
    MapReads();
  }

  ~BlockImpl() override {
    Blocks().bySerial.erase(serial_);
    if (panel_) PanelBlockGone(panel_);
    for (auto& [node, count] : nodeRefs_) node->RemoveDependent(this);
  }

  // Copies `other`'s content; node references go through `remap`.
  BlockImpl(BlockImpl& other, RemapDir& remap)
      : desc_(other.desc_), slotOfId_(other.slotOfId_), slots_(other.slots_) {
    serial_ = Blocks().next++;
    Blocks().bySerial[serial_] = this;
    for (Slot& s : slots_) {
      if (BaseType(s.type) != TYPE_INODE) continue;
      auto map = [&](SceneNode*& n) {
        if (!n) return;
        if (auto* m = dynamic_cast<SceneNode*>(remap.FindMapping(n))) n = m;
        Acquire(n);
      };
      map(s.value.node);
      for (StoredValue& e : s.entries) map(e.node);
    }
    MapReads();
  }

  static BlockImpl* BySerial(std::uint64_t serial) {
    auto it = Blocks().bySerial.find(serial);
    return it == Blocks().bySerial.end() ? nullptr : it->second;
  }

  // Puts a recorded content back, as undo and redo do.
  void ApplySlot(int index, const Slot& content) {
    if (index < 0 || index >= static_cast<int>(slots_.size())) return;
    Slot old = std::move(slots_[index]);
    slots_[index] = content;
    ForEachNode(slots_[index], [&](SceneNode* n) { Acquire(n); });
    ForEachNode(old, [&](SceneNode* n) { Release(n); });
    Changed(index);
  }

  void DescGone() {
    desc_ = nullptr;
    readMap_.clear();
  }

  // ---- reads ----
  // Each finds its parameter in the read map, with one comparison, and checks the type and the
  // index.

  BOOL ReadValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex) override {
    const ReadEntry* r = ReadEntryOf(id);
    const StoredValue* e = ValueOf(r, tabIndex, [](ParamType b) { return b == TYPE_FLOAT; });
    if (!e) return FALSE;
    const Slot& s = *r->slot;
    v = s.keys.empty() ? e->f : KeyedValue(s.keys, t, valid);
    return TRUE;
  }

  BOOL ReadValue(ParamID id, TimeValue, int& v, Interval&, int tabIndex) override {
    const StoredValue* e = ReadEntryValue(id, tabIndex, IsIntType);
    if (!e) return FALSE;
    v = e->i;
    return TRUE;
  }

  BOOL ReadValue(ParamID id, TimeValue, Point3& v, Interval&, int tabIndex) override {
    const StoredValue* e = ReadEntryValue(id, tabIndex, IsPointType);
    if (!e) return FALSE;
    v = e->p;
    return TRUE;
  }

  BOOL ReadValue(ParamID id, TimeValue, const char*& v, Interval&, int tabIndex) override {
    const StoredValue* e =
        ReadEntryValue(id, tabIndex, [](ParamType b) { return b == TYPE_STRING; });
    if (!e) return FALSE;
    v = e->s.c_str();
    return TRUE;
  }

  BOOL ReadValue(ParamID id, TimeValue, SceneNode*& v, Interval&, int tabIndex) override {
    const StoredValue* e =
        ReadEntryValue(id, tabIndex, [](ParamType b) { return b == TYPE_INODE; });
    if (!e) return FALSE;
    v = e->node;
    return TRUE;
  }

  float ReadFloat(ParamID id, TimeValue t, int tabIndex) override {
    float v = 0.0f;
    Interval valid;
    return ReadValue(id, t, v, valid, tabIndex) ? v : 0.0f;
  }

  int ReadInt(ParamID id, TimeValue t, int tabIndex) override {
    int v = 0;
    Interval valid;
    return ReadValue(id, t, v, valid, tabIndex) ? v : 0;
  }

  SceneNode* ReadNode(ParamID id, TimeValue t, int tabIndex) override {
    SceneNode* v = nullptr;
    Interval valid;
    return ReadValue(id, t, v, valid, tabIndex) ? v : nullptr;
  }

  // ---- writes ----

  BOOL WriteValue(ParamID id, TimeValue t, float v, int tabIndex) override {
    const int index = IndexOf(id);
    if (index < 0 || BaseType(slots_[index].type) != TYPE_FLOAT) return FALSE;
    if (std::isnan(v) || !Entry(slots_[index], tabIndex)) return FALSE;
    const float c = Clamp(Def(index), v);
    return Change(index, [&](Slot& s) {
      if (s.keys.empty()) {
        Entry(s, tabIndex)->f = c;
        return;
      }
      auto at = std::lower_bound(s.keys.begin(), s.keys.end(), t,
                                 [](const FloatKey& k, TimeValue tt) { return k.t < tt; });
      if (at != s.keys.end() && at->t == t)
        at->v = c;
      else
        s.keys.insert(at, FloatKey{t, c});
    });
  }

  BOOL WriteValue(ParamID id, TimeValue, int v, int tabIndex) override {
    const int index = IndexOf(id);
    if (index < 0 || !IsIntType(BaseType(slots_[index].type))) return FALSE;
    if (!Entry(slots_[index], tabIndex)) return FALSE;
    const int c = ClampInt(Def(index), v);
    return Change(index, [&](Slot& s) { Entry(s, tabIndex)->i = c; });
  }

  BOOL WriteValue(ParamID id, TimeValue, const Point3& v, int tabIndex) override {
    const int index = IndexOf(id);
    if (index < 0 || !IsPointType(BaseType(slots_[index].type))) return FALSE;
    if (!Entry(slots_[index], tabIndex)) return FALSE;
    const ParamDef* d = Def(index);
    const Point3 c(Clamp(d, v.x), Clamp(d, v.y), Clamp(d, v.z));
    return Change(index, [&](Slot& s) { Entry(s, tabIndex)->p = c; });
  }

  BOOL WriteValue(ParamID id, TimeValue, const char* v, int tabIndex) override {
    const int index = IndexOf(id);
    if (index < 0 || BaseType(slots_[index].type) != TYPE_STRING) return FALSE;
    if (!Entry(slots_[index], tabIndex)) return FALSE;
    // Copied before anything changes: `v` may point into the block itself.
    std::string text = v ? v : "";
    return Change(index, [&](Slot& s) { Entry(s, tabIndex)->s = std::move(text); });
  }

  BOOL WriteValue(ParamID id, TimeValue, SceneNode* v, int tabIndex) override {
    const int index = IndexOf(id);
    if (index < 0 || BaseType(slots_[index].type) != TYPE_INODE) return FALSE;
    if (!Entry(slots_[index], tabIndex)) return FALSE;
    return Change(index, [&](Slot& s) {
      StoredValue* e = Entry(s, tabIndex);
      SceneNode* old = e->node;
      e->node = v;
      Acquire(v);
      Release(old);
    });
  }

  // ---- tables ----

  int TableCount(ParamID id) override {
    Slot* s = ReadSlot(id);
    if (!s || !IsTable(s->type)) return 0;
    return static_cast<int>(s->entries.size());
  }

  BOOL ClearTable(ParamID id) override { return SetTableCount(id, 0) >= 0 ? TRUE : FALSE; }

  int SetTableCount(ParamID id, int n) override {
    const int index = TableIndexOf(id);
    if (index < 0 || n < 0 || n > kMaxTableEntries) return -1;
    const ParamDef* d = Def(index);
    Change(index, [&](Slot& s) {
      for (size_t i = n; i < s.entries.size(); ++i) Release(s.entries[i].node);
      StoredValue fill;
      fill.type = BaseType(s.type);
      if (d) fill = DefaultValue(*d);
      s.entries.resize(n, fill);
    });
    return n;
  }

  BOOL DeleteEntries(ParamID id, int start, int num) override {
    const int index = TableIndexOf(id);
    if (index < 0) return FALSE;
    const long long count = static_cast<long long>(slots_[index].entries.size());
    long long from = start, to = static_cast<long long>(start) + num;
    from = std::max(from, 0LL);
    to = std::min(to, count);
    if (from >= to) return FALSE;
    Change(index, [&](Slot& s) {
      for (long long i = from; i < to; ++i) Release(s.entries[i].node);
      s.entries.erase(s.entries.begin() + from, s.entries.begin() + to);
    });
    return TRUE;
  }

  void ReserveEntries(ParamID id, int n) override {
    const int index = TableIndexOf(id);
    if (index < 0 || n <= 0) return;
    slots_[index].entries.reserve(static_cast<size_t>(std::min(n, kMaxTableEntries)));
  }

  int AppendEntries(ParamID id, int num, SceneNode** values, int reserve) override {
    const int index = TableIndexOf(id);
    if (index < 0 || BaseType(slots_[index].type) != TYPE_INODE) return -1;
    return Append(index, num, reserve, [&](StoredValue& e, int i) {
      e.node = values ? values[i] : nullptr;
      Acquire(e.node);
    });
  }

  int AppendEntries(ParamID id, int num, Point3* values, int reserve) override {
    const int index = TableIndexOf(id);
    if (index < 0 || !IsPointType(BaseType(slots_[index].type))) return -1;
    return Append(index, num, reserve, [&](StoredValue& e, int i) {
      if (values) e.p = values[i];
    });
  }

  // ---- identity, owner, panel ----

  ParamBlockID BlockID() override { return desc_ ? desc_->ID() : 0; }
  ParamID LastChangedParam() override { return lastChanged_; }

  ReferenceMaker* BlockOwner() override {
    if (owner_) {
      if (IsDependent(owner_)) {
        ownerPending_ = false;
        return owner_;
      }
      // Named but not yet referring to the block: still the owner. Once it
      // has referred and let go, it may be gone, so it is forgotten.
      if (ownerPending_) return owner_;
      owner_ = nullptr;
    }
    return DependentCount() > 0 ? DependentAt(0) : nullptr;
  }

  IParamMap2* PanelMap(int i) override { return i == 0 ? panel_ : nullptr; }
  ParameterBlock* CloneBlock(RemapDir& remap) override {
    auto* copy = new BlockImpl(*this, remap);
    remap.AddEntry(this, copy);
    return copy;
  }
  ReferenceTarget* Duplicate(RemapDir& remap) override { return CloneBlock(remap); }
  ParamBlockDesc2* BlockDesc() override { return desc_; }

  std::uint64_t ContentChanges() const override { return contentChanges_; }
  void SetPanel(HeadlessPanel* panel) override { panel_ = panel; }
  void SetOwner(ReferenceMaker* owner) override {
    owner_ = owner;
    ownerPending_ = owner && !IsDependent(owner);
  }

  // ---- keys ----

  BOOL SetFloatKeys(ParamID id, const std::vector<FloatKey>& keys) override {
    const int index = IndexOf(id);
    if (index < 0) return FALSE;
    const ParamDef* d = Def(index);
    if (slots_[index].type != TYPE_FLOAT || !d || !(d->flags & P_ANIMATABLE)) return FALSE;
    std::vector<FloatKey> sorted;
    sorted.reserve(keys.size());
    for (const FloatKey& k : keys) {
      if (std::isnan(k.v)) return FALSE;
      sorted.push_back(FloatKey{k.t, Clamp(d, k.v)});
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FloatKey& a, const FloatKey& b) { return a.t < b.t; });
    // Two keys at one time: the later one given wins.
    std::vector<FloatKey> unique;
    for (const FloatKey& k : sorted) {
      if (!unique.empty() && unique.back().t == k.t)
        unique.back() = k;
      else
        unique.push_back(k);
    }
    return Change(index, [&](Slot& s) { s.keys = std::move(unique); });
  }

  std::vector<FloatKey> FloatKeys(ParamID id) override {
    Slot* s = SlotOf(id);
    return s ? s->keys : std::vector<FloatKey>{};
  }

  // ---- saved form ----

  std::vector<SavedParam> Save() override {
    std::vector<SavedParam> out;
    if (!desc_) return out;
    out.reserve(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
      const Slot& s = slots_[i];
      SavedParam p;
      p.id = desc_->ParamAt(static_cast<int>(i))->id;
      p.type = s.type;
      if (IsTable(s.type))
        p.values = s.entries;
      else
        p.values.push_back(s.value);
      p.keys = s.keys;
      out.push_back(std::move(p));
    }
    return out;
  }

  bool Load(const std::vector<SavedParam>& params, std::string& error) override {
    if (!desc_) {
      error = "the block's description is gone";
      return false;
    }
    // Check everything first, so a bad list leaves the block as it was.
    std::vector<bool> listed(slots_.size(), false);
    for (const SavedParam& p : params) {
      const std::string where = "parameter " + std::to_string(p.id);
      const int index = IndexOf(p.id);
      if (index < 0) {
        error = where + " is not in the description \"" + std::string(desc_->InternalName()) + "\"";
        return false;
      }
      if (listed[index]) {
        error = where + " is listed twice";
        return false;
      }
      listed[index] = true;
      const ParamType type = slots_[index].type;
      if (p.type != type) {
        error = where + " has type " + Hex(static_cast<DWORD>(p.type)) + ", the description " +
                Hex(static_cast<DWORD>(type));
        return false;
      }
      if (!IsTable(type) && p.values.size() != 1) {
        error = where + " needs exactly one value, has " + std::to_string(p.values.size());
        return false;
      }
      if (p.values.size() > static_cast<size_t>(kMaxTableEntries)) {
        error = where + " has too many entries";
        return false;
      }
      if (!p.keys.empty()) {
        const ParamDef* d = Def(index);
        if (type != TYPE_FLOAT || !(d->flags & P_ANIMATABLE)) {
          error = where + " is not an animatable float and cannot hold keys";
          return false;
        }
        for (size_t k = 0; k < p.keys.size(); ++k) {
          if (std::isnan(p.keys[k].v) || (k > 0 && p.keys[k].t <= p.keys[k - 1].t)) {
            error = where + ": keys must be numbers at rising times";
            return false;
          }
        }
      }
    }
    for (const SavedParam& p : params) {
      const int index = IndexOf(p.id);
      Slot content;
      content.type = slots_[index].type;
      std::vector<StoredValue> values = p.values;
      for (StoredValue& v : values) v.type = BaseType(content.type);
      if (IsTable(content.type))
        content.entries = std::move(values);
      else
        content.value = values.front();
      content.keys = p.keys;
      Slot old = std::move(slots_[index]);
      slots_[index] = std::move(content);
      ForEachNode(slots_[index], [&](SceneNode* n) { Acquire(n); });
      ForEachNode(old, [&](SceneNode* n) { Release(n); });
    }
    Notify(REFMSG_CHANGE);
    return true;
  }

  // ---- messages from the nodes it refers to ----

  RefResult RefChanged(Interval, ReferenceTarget* target, PartID&, RefMessage message) override {
    if (message != REFMSG_TARGET_DELETED) return REF_SUCCEED;
    SceneNode* gone = nullptr;
    for (auto& [node, count] : nodeRefs_) {
      if (static_cast<ReferenceTarget*>(node) == target) {
        gone = node;
        break;
      }
    }
    if (!gone) return REF_STOP;
    // The node detaches its dependents itself after this message.
    nodeRefs_.erase(gone);
    // A node deleted as an undo step comes back with undo: emptying its
    // entries is part of that step.
    const bool record = theHold.Holding() && Scene::Current().KeptForUndo(target);
    std::vector<int> emptied;
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& s = slots_[i];
      if (BaseType(s.type) != TYPE_INODE) continue;
      Slot before;
      if (record) before = s;
      bool hit = false;
      if (s.value.node == gone) {
        s.value.node = nullptr;
        hit = true;
      }
      for (StoredValue& e : s.entries) {
        if (e.node == gone) {
          e.node = nullptr;
          hit = true;
        }
      }
      if (!hit) continue;
      emptied.push_back(static_cast<int>(i));
      if (record) Record(static_cast<int>(i), std::move(before));
    }
    if (!emptied.empty()) ++contentChanges_;
    for (int index : emptied) {
      if (!desc_) break;
      lastChanged_ = desc_->ParamAt(index)->id;
      Notify(REFMSG_NODETAB_ENTRY_DELETED);
    }
    return REF_STOP;
  }

 private:
  // Reads come per agent and step: finding a parameter's slot is one bounds
  // check and one load, with the description's map kept beside the slots.
  int IndexOf(ParamID id) const {
    if (!desc_ || id < 0 || id >= static_cast<int>(slotOfId_.size())) return -1;
    const int index = slotOfId_[id];
    return index < static_cast<int>(slots_.size()) ? index : -1;
  }
  void MapIds() {
    int maxId = -1;
    for (int i = 0; i < desc_->Count(); ++i) maxId = std::max<int>(maxId, desc_->ParamAt(i)->id);
    slotOfId_.assign(static_cast<size_t>(maxId + 1), -1);
    for (int i = 0; i < desc_->Count(); ++i) {
      const ParamID id = desc_->ParamAt(i)->id;
      if (id >= 0) slotOfId_[id] = static_cast<short>(i);
    }
  }
  int TableIndexOf(ParamID id) const {
    const int index = IndexOf(id);
    return index >= 0 && IsTable(slots_[index].type) ? index : -1;
  }
  Slot* SlotOf(ParamID id) {
    const int index = IndexOf(id);
    return index < 0 ? nullptr : &slots_[index];
  }
  // What SlotOf finds, from a map made once: the slots stay where they are for the block's life.
  // Each entry has the slot and, for a plain parameter, its one value.
  struct ReadEntry {
    Slot* slot = nullptr;          // null: no such parameter
    StoredValue* value = nullptr;  // a plain parameter's value; null for a table
  };
  const ReadEntry* ReadEntryOf(ParamID id) const {
    // An ID below zero wraps around to an index past the end.
    const auto i = static_cast<std::size_t>(static_cast<std::make_unsigned_t<ParamID>>(id));
    return i < readMap_.size() ? &readMap_[i] : nullptr;
  }
  Slot* ReadSlot(ParamID id) const {
    const ReadEntry* r = ReadEntryOf(id);
    return r ? r->slot : nullptr;
  }
  // The value a read of a parameter of base type `base` at `tabIndex` finds; null when the
  // parameter, its type or the index does not fit.
  template <typename IsType>
  const StoredValue* ReadEntryValue(ParamID id, int tabIndex, IsType&& isType) const {
    return ValueOf(ReadEntryOf(id), tabIndex, isType);
  }
  template <typename IsType>
  static const StoredValue* ValueOf(const ReadEntry* r, int tabIndex, IsType&& isType) {
    if (!r || !r->slot || !isType(BaseType(r->slot->type))) return nullptr;
    if (r->value) return tabIndex == 0 ? r->value : nullptr;
    return Entry(*r->slot, tabIndex);
  }
  void MapReads() {
    readMap_.assign(slotOfId_.size(), ReadEntry());
    for (std::size_t id = 0; id < slotOfId_.size(); ++id) {
      const int index = IndexOf(static_cast<ParamID>(id));
      if (index < 0) continue;
      Slot& s = slots_[index];
      readMap_[id] = ReadEntry{&s, IsTable(s.type) ? nullptr : &s.value};
    }
  }
  const ParamDef* Def(int index) const { return desc_ ? desc_->ParamAt(index) : nullptr; }

  static StoredValue* Entry(Slot& s, int tabIndex) {
    if (IsTable(s.type)) {
      if (tabIndex < 0 || tabIndex >= static_cast<int>(s.entries.size())) return nullptr;
      return &s.entries[tabIndex];
    }
    return tabIndex == 0 ? &s.value : nullptr;
  }

  bool IsDependent(ReferenceMaker* maker) const {
    for (int i = 0; i < DependentCount(); ++i)
      if (DependentAt(i) == maker) return true;
    return false;
  }

  // Counted per node, so that the block stays a dependent of a node exactly
  // while some entry holds it.
  void Acquire(SceneNode* n) {
    if (!n) return;
    if (nodeRefs_[n]++ == 0) n->AddDependent(this);
  }
  void Release(SceneNode* n) {
    if (!n) return;
    auto it = nodeRefs_.find(n);
    if (it == nodeRefs_.end()) return;
    if (--it->second == 0) {
      nodeRefs_.erase(it);
      n->RemoveDependent(this);
    }
  }

  void Notify(RefMessage message) {
    ++contentChanges_;
    if (owner_ && ownerPending_ && IsDependent(owner_)) ownerPending_ = false;
    NotifyDependents(FOREVER, PART_ALL, message);
  }

  void Changed(int index) {
    if (desc_) lastChanged_ = desc_->ParamAt(index)->id;
    Notify(REFMSG_CHANGE);
  }

  // Runs one change of parameter `index`: records it for undo while the hold
  // is holding, then tells the dependents.
  template <typename F>
  BOOL Change(int index, F&& mutate);
  // Records for undo that parameter `index` changed from `before` to what it holds now.
  void Record(int index, Slot before);

  template <typename F>
  int Append(int index, int num, int reserve, F&& fill) {
    Slot& s = slots_[index];
    const long long count = static_cast<long long>(s.entries.size());
    if (num < 0 || count + num > kMaxTableEntries) return -1;
    if (num == 0) return static_cast<int>(count);
    // At least the reserve asked for, and at least double: appending one
    // entry at a time with a small reserve stays linear in the entries.
    const long long room = std::min<long long>(
        std::max(count + num + std::max(reserve, 0), 2 * count), kMaxTableEntries);
    const ParamDef* d = Def(index);
    std::vector<StoredValue>& entries = s.entries;
    if (static_cast<long long>(entries.capacity()) < count + num) entries.reserve(room);
    for (int i = 0; i < num; ++i) {
      StoredValue e;
      if (d) e = DefaultValue(*d);
      e.type = BaseType(s.type);
      e.node = nullptr;
      fill(e, i);
      entries.push_back(std::move(e));
    }
    // The undo record keeps only what was appended, so that a table built
    // entry by entry within one undo step (a capture) takes linear room.
    if (theHold.Holding()) RecordAppend(index, static_cast<std::size_t>(count));
    Changed(index);
    return static_cast<int>(count + num);
  }

  void RecordAppend(int index, std::size_t count);

 public:
  // Undo and redo of an append: the table back to `count` entries, or the
  // appended entries put back at its end.
  void TruncateTable(int index, std::size_t count) {
    if (index < 0 || index >= static_cast<int>(slots_.size())) return;
    std::vector<StoredValue>& entries = slots_[index].entries;
    if (entries.size() <= count) return;
    for (std::size_t i = count; i < entries.size(); ++i) Release(entries[i].node);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(count), entries.end());
    Changed(index);
  }
  void AppendToTable(int index, const std::vector<StoredValue>& appended) {
    if (index < 0 || index >= static_cast<int>(slots_.size())) return;
    for (const StoredValue& e : appended) Acquire(e.node);
    std::vector<StoredValue>& entries = slots_[index].entries;
    entries.insert(entries.end(), appended.begin(), appended.end());
    Changed(index);
  }

 private:
  ParamBlockDesc2* desc_;
  std::vector<short> slotOfId_;  // slot of each parameter ID, -1 for none
  std::vector<Slot> slots_;
  std::vector<ReadEntry> readMap_;  // by parameter ID
  std::uint64_t serial_ = 0;
  ReferenceMaker* owner_ = nullptr;
  bool ownerPending_ = false;
  HeadlessPanel* panel_ = nullptr;
  ParamID lastChanged_ = -1;
  std::uint64_t contentChanges_ = 0;
  std::unordered_map<SceneNode*, int> nodeRefs_;
};

// Undoes and redoes one change of one parameter by putting its whole
// content back: values, table entries and keys.
class SlotRestore : public RestoreObj {
 public:
  SlotRestore(std::uint64_t serial, int index, Slot before, Slot after)
      : serial_(serial),
        index_(index),
        before_(std::move(before)),
        after_(std::move(after)),
        watch_({&before_, &after_}) {}
  void Restore() override {
    if (BlockImpl* b = BlockImpl::BySerial(serial_)) b->ApplySlot(index_, before_);
  }
  void Redo() override {
    if (BlockImpl* b = BlockImpl::BySerial(serial_)) b->ApplySlot(index_, after_);
  }

 private:
  std::uint64_t serial_;  // the block may be deleted before this record
  int index_;
  Slot before_, after_;
  NodeWatch watch_;
};

// Undoes and redoes one append to a table by its appended entries alone.
class AppendRestore : public RestoreObj {
 public:
  AppendRestore(std::uint64_t serial, int index, std::size_t count, Slot appended)
      : serial_(serial),
        index_(index),
        count_(count),
        appended_(std::move(appended)),
        watch_({&appended_}) {}
  void Restore() override {
    if (BlockImpl* b = BlockImpl::BySerial(serial_)) b->TruncateTable(index_, count_);
  }
  void Redo() override {
    if (BlockImpl* b = BlockImpl::BySerial(serial_)) b->AppendToTable(index_, appended_.entries);
  }

 private:
  std::uint64_t serial_;  // the block may be deleted before this record
  int index_;
  std::size_t count_;  // entries before the append
  Slot appended_;
  NodeWatch watch_;
};

void BlockImpl::RecordAppend(int index, std::size_t count) {
  const Slot& s = slots_[index];
  Slot appended;
  appended.type = s.type;
  appended.entries.assign(s.entries.begin() + static_cast<std::ptrdiff_t>(count), s.entries.end());
  theHold.Put(new AppendRestore(serial_, index, count, std::move(appended)));
}

void BlockImpl::Record(int index, Slot before) {
  theHold.Put(new SlotRestore(serial_, index, std::move(before), slots_[index]));
}

template <typename F>
BOOL BlockImpl::Change(int index, F&& mutate) {
  const bool holding = theHold.Holding() != 0;
  Slot before;
  if (holding) before = slots_[index];
  mutate(slots_[index]);
  if (holding) theHold.Put(new SlotRestore(serial_, index, std::move(before), slots_[index]));
  Changed(index);
  return TRUE;
}

}  // namespace

void DescriptionGone(ParamBlockDesc2* desc) {
  for (auto& [serial, block] : Blocks().bySerial)
    if (block->BlockDesc() == desc) block->DescGone();
}

HostParamBlock* HostParamBlock::Create(ParamBlockDesc2* desc, ReferenceMaker* owner) {
  if (!desc || !desc->Valid()) return nullptr;
  auto* block = new BlockImpl(desc);
  block->SetOwner(owner);
  return block;
}

int LiveParamBlockCount() { return static_cast<int>(Blocks().bySerial.size()); }

}  // namespace hostsim
