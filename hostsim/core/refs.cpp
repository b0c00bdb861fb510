// References, dependents and broadcast notifications.
//
// A maker's slots are recorded twice: by the maker itself (StoreRef, which
// the plug-in implements) and in the host's own record `held_`, which is what
// the host trusts when it releases references, because it stays valid after
// the derived object is gone.
#include "refs.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "hostsim/core/refs_host.h"

namespace {

// Never destroyed: plug-ins may release objects while the process exits.
std::unordered_set<const ReferenceTarget*>& LiveTargets() {
  // Built on first use, so a target constructed during another file's static initialisation
  // already finds the set.
  static auto* live = new std::unordered_set<const ReferenceTarget*>;
  return *live;
}

// Looks up the address without dereferencing it, so it may be asked about a target that has been
// deleted.
bool IsLive(const ReferenceTarget* t) { return LiveTargets().count(t) != 0; }

// `t` must be alive here, but `maker` is only compared by address and may already be gone.
bool IsDependentOf(const ReferenceTarget* t, const ReferenceMaker* maker) {
  for (int i = 0; i < t->DependentCount(); ++i) {
    if (t->DependentAt(i) == maker) return true;
  }
  return false;
}

// Returns a copy because callbacks may add or remove dependents, which shifts or reallocates the
// target's own array.
std::vector<ReferenceMaker*> Dependents(const ReferenceTarget* t) {
  std::vector<ReferenceMaker*> deps;
  deps.reserve(static_cast<std::size_t>(t->DependentCount()));
  for (int i = 0; i < t->DependentCount(); ++i) deps.push_back(t->DependentAt(i));
  return deps;
}

// Slots above this are refused rather than grown into.
constexpr int kMaxSlots = 1 << 16;

// One delivery of a message from `source` to its dependents. `passed` holds
// the targets that already passed this message on, so a cycle of references
// ends and each target passes a message on at most once.
void Deliver(ReferenceTarget* source, ReferenceTarget* sender, const Interval& iv, PartID part,
             RefMessage message, SClass_ID classMask, bool propagate,
             std::vector<ReferenceTarget*>& passed) {
  // Recorded before anyone is told: if A's dependent B is itself referenced by A, delivery from B
  // finds A in `passed` and stops there.
  passed.push_back(source);
  for (ReferenceMaker* dep : Dependents(source)) {
    // A dependent may have gone, or left, while earlier ones were told.
    if (!IsDependentOf(source, dep)) continue;
    // A dependent filtered out here does not pass the message on either, so objects reachable only
    // through it hear nothing.
    if (classMask != NOTIFY_ALL && dep->SuperClassIdentifier() != classMask) continue;
    // RefChanged takes the part by reference. A fresh copy per dependent lets a change travel on
    // to that dependent's own dependents, while its siblings still get the original value.
    PartID p = part;
    RefResult r = dep->RefChanged(iv, sender, p, message);
    // The callback may have destroyed `source`; this has to come before the next line reads its
    // dependents.
    if (!IsLive(source)) return;
    // Still being listed also shows that `dep` was not destroyed by its own callback, which the
    // cast below relies on.
    if (!propagate || r == REF_STOP || !IsDependentOf(source, dep)) continue;
    auto* next = dynamic_cast<ReferenceTarget*>(dep);
    if (!next || std::find(passed.begin(), passed.end(), next) != passed.end()) continue;
    // From here on `next` is the sender too, so each further dependent sees the object it
    // references directly, not the origin.
    Deliver(next, next, iv, p, message, classMask, propagate, passed);
    if (!IsLive(source)) return;
  }
}

struct Registration {
  NOTIFYPROC proc;
  void* param;
  int code;
  // Tells apart registrations with equal proc, param and code, including one removed and made
  // again during a broadcast.
  unsigned long serial;
};

struct Registrations {
  std::vector<Registration> list;
  unsigned long nextSerial = 1;
};

Registrations& Notifications() {
  static auto* regs = new Registrations;
  return *regs;
}

}  // namespace

namespace hostsim {

int LiveTargetCount() { return static_cast<int>(LiveTargets().size()); }

int RegisteredNotificationCount() { return static_cast<int>(Notifications().list.size()); }

}  // namespace hostsim

// ---------------------------------------------------------------- RemapDir

RemapDir::~RemapDir() = default;

// Without an override nothing is remapped: each target stands for itself, and AddEntry records
// nothing.
ReferenceTarget* RemapDir::FindMapping(ReferenceTarget* from) { return from; }

void RemapDir::AddEntry(ReferenceTarget*, ReferenceTarget*) {}

// ---------------------------------------------------------------- Animatable

Animatable::Animatable() = default;

Animatable::~Animatable() = default;

void Animatable::DisplayClassName(CStr& s) { s = ""; }

Class_ID Animatable::ClassIdentifier() { return Class_ID(0, 0); }

SClass_ID Animatable::SuperClassIdentifier() { return 0; }

// Requires an object created with `new`. Callers must not touch the object afterwards.
void Animatable::DestroySelf() { delete this; }

void Animatable::BeginEditParams(Interface*, DWORD, Animatable*) {}

void Animatable::EndEditParams(Interface*, DWORD, Animatable*) {}

int Animatable::SubAnimCount() { return 0; }

Animatable* Animatable::SubAnimAt(int) { return nullptr; }

CStr Animatable::SubAnimLabel(int) { return CStr(); }

int Animatable::ParamBlockCount() { return 0; }

ParameterBlock* Animatable::ParamBlockAt(int) { return nullptr; }

ParameterBlock* Animatable::ParamBlockWithID(short) { return nullptr; }

void* Animatable::FindInterface(DWORD) { return nullptr; }

// ---------------------------------------------------------------- ReferenceMaker

ReferenceMaker::ReferenceMaker() = default;

ReferenceMaker::~ReferenceMaker() {
  // The derived object is gone: release through the host's record only.
  for (int i = 0; i < heldCount_; ++i) {
    ReferenceTarget* t = held_[i];
    if (!t) continue;
    held_[i] = nullptr;
    // A target held in several slots is listed as one dependency, so only its last slot releases
    // it. With slots {A, B, A}, slot 0 skips A, slot 1 releases B and slot 2 releases A. Earlier
    // slots are already null, hence the scan from i + 1.
    bool stillHeld = false;
    for (int j = i + 1; j < heldCount_; ++j) stillHeld = stillHeld || held_[j] == t;
    if (stillHeld) continue;
    t->RemoveDependent(this);
    if (t->DependentCount() == 0) t->DestroySelf();
  }
  std::free(held_);
  held_ = nullptr;
  heldCount_ = 0;
}

int ReferenceMaker::RefSlotCount() { return 0; }

ReferenceTarget* ReferenceMaker::RefAt(int) { return nullptr; }

void ReferenceMaker::StoreRef(int, ReferenceTarget*) {}

// Succeeding instead of answering REF_STOP lets Deliver carry the message on past makers that
// ignore it.
RefResult ReferenceMaker::RefChanged(Interval, ReferenceTarget*, PartID&, RefMessage) {
  return REF_SUCCEED;
}

// Puts `target` in a slot, or empties it when null. An old target left without dependents is
// destroyed only if `deleteOld` is set; otherwise it stays alive.
RefResult ReferenceMaker::ReplaceReference(int which, ReferenceTarget* target, BOOL deleteOld) {
  if (which < 0 || which >= RefSlotCount() || which >= kMaxSlots) return REF_FAIL;
  // The record grows only as far as the slot used: a first call with `which` 3 makes four entries,
  // all null. If realloc fails, the old array remains valid and unchanged.
  if (which >= heldCount_) {
    auto* grown =
        static_cast<ReferenceTarget**>(std::realloc(held_, sizeof(ReferenceTarget*) * (which + 1)));
    if (!grown) return REF_FAIL;
    std::fill(grown + heldCount_, grown + which + 1, nullptr);
    held_ = grown;
    heldCount_ = which + 1;
  }
  ReferenceTarget* old = held_[which];
  // Also keeps a target held only here from being released and destroyed when it is set again.
  if (old == target) return REF_SUCCEED;

  // Emptied first so that the scan below finds `old` only in other slots.
  held_[which] = nullptr;
  bool oldStillHeld = false;
  for (int j = 0; j < heldCount_; ++j) oldStillHeld = oldStillHeld || held_[j] == old;
  if (old && !oldStillHeld) old->RemoveDependent(this);
  StoreRef(which, target);
  if (target) target->AddDependent(this);
  held_[which] = target;
  // Comes last because destroying `old` may release its own reference to `target`; this maker is
  // by now a dependent and keeps `target` alive.
  if (deleteOld && old && !oldStillHeld && old->DependentCount() == 0) old->DestroySelf();
  return REF_SUCCEED;
}

// Unlike the destructor, this runs while the derived object exists, so StoreRef clears the maker's
// own copy as well. The array is kept for reuse.
void ReferenceMaker::DeleteAllRefs() {
  for (int i = 0; i < heldCount_; ++i) {
    ReferenceTarget* old = held_[i];
    if (!old) continue;
    held_[i] = nullptr;
    StoreRef(i, nullptr);
    bool stillHeld = false;
    for (int j = 0; j < heldCount_; ++j) stillHeld = stillHeld || held_[j] == old;
    if (stillHeld) continue;
    old->RemoveDependent(this);
    if (old->DependentCount() == 0) old->DestroySelf();
  }
}

// Reaches this maker alone, with no propagation; changes RefChanged makes to the part are lost
// with the local copy.
RefResult ReferenceMaker::DeliverMessage(Interval iv, ReferenceTarget* target, PartID part,
                                         RefMessage message) {
  return RefChanged(iv, target, part, message);
}

// ---------------------------------------------------------------- ReferenceTarget

ReferenceTarget::ReferenceTarget() { LiveTargets().insert(this); }

// The target counts as live until its dependents are detached, and leaves the set last.
ReferenceTarget::~ReferenceTarget() {
  DetachDependents();
  std::free(deps_);
  deps_ = nullptr;
  depCount_ = depCap_ = 0;
  LiveTargets().erase(this);
}

// Works in two passes: all dependents are told first, then the links are cut. When called from the
// destructor, the derived part of the target is already gone, so dependents must not use it as its
// derived type.
void ReferenceTarget::DetachDependents() {
  for (ReferenceMaker* dep : Dependents(this)) {
    if (!IsDependentOf(this, dep)) continue;
    PartID part = PART_ALL;
    dep->RefChanged(FOREVER, this, part, REFMSG_TARGET_DELETED);
  }
  // Takes the first entry until none is left instead of walking an index, since StoreRef may
  // change the list. Every slot holding this target is cleared, and nothing calls DestroySelf.
  while (depCount_ > 0) {
    ReferenceMaker* dep = deps_[0];
    RemoveDependent(dep);
    for (int i = 0; i < dep->heldCount_; ++i) {
      if (dep->held_[i] != this) continue;
      dep->held_[i] = nullptr;
      dep->StoreRef(i, nullptr);
    }
  }
}

ReferenceTarget* ReferenceTarget::Duplicate(RemapDir&) { return nullptr; }

// `hTarg` replaces the sender for direct dependents only. The result is REF_SUCCEED whatever they
// answered, and no member is read after delivery, which may have destroyed this target.
RefResult ReferenceTarget::NotifyDependents(Interval changeInt, PartID partID, RefMessage message,
                                            SClass_ID classMask, BOOL propagate,
                                            ReferenceTarget* hTarg) {
  std::vector<ReferenceTarget*> passed;
  Deliver(this, hTarg ? hTarg : this, changeInt, partID, message, classMask, propagate != FALSE,
          passed);
  return REF_SUCCEED;
}

int ReferenceTarget::DependentCount() const { return depCount_; }

ReferenceMaker* ReferenceTarget::DependentAt(int i) const {
  return i >= 0 && i < depCount_ ? deps_[i] : nullptr;
}

// Adding a maker twice has no effect, so DependentCount counts makers, not slots. Capacity goes 4,
// 8, 16.
void ReferenceTarget::AddDependent(ReferenceMaker* maker) {
  if (!maker || IsDependentOf(this, maker)) return;
  if (depCount_ == depCap_) {
    int cap = depCap_ ? depCap_ * 2 : 4;
    auto* grown = static_cast<ReferenceMaker**>(std::realloc(deps_, sizeof(ReferenceMaker*) * cap));
    if (!grown) return;
    deps_ = grown;
    depCap_ = cap;
  }
  deps_[depCount_++] = maker;
}

void ReferenceTarget::RemoveDependent(ReferenceMaker* maker) {
  for (int i = 0; i < depCount_; ++i) {
    if (deps_[i] != maker) continue;
    // Shifting down keeps the order in which dependents are notified: {A, B, C} without A becomes
    // {B, C}.
    std::copy(deps_ + i + 1, deps_ + depCount_, deps_ + i);
    --depCount_;
    return;
  }
}

// ---------------------------------------------------------------- Broadcast notification

extern "C" {

int RegisterNotification(NOTIFYPROC proc, void* param, int code) {
  if (!proc) return 0;
  Registrations& regs = Notifications();
  regs.list.push_back({proc, param, code, regs.nextSerial++});
  return 1;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
  // Each registration is undone by one call, the latest first.
  auto& list = Notifications().list;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->proc == proc && it->param == param && it->code == code) {
      // A reverse iterator's base() is one past its element, so the step is needed: for the last
      // of three entries, it.base() is end() and std::next(it).base() is index 2.
      list.erase(std::next(it).base());
      return 1;
    }
  }
  return 0;
}

void BroadcastNotification(int code, void* callParam) {
  // Callbacks may register or unregister while they are called: go through a
  // copy and skip the ones that are no longer registered.
  std::vector<Registration> snapshot;
  // Callbacks added during this broadcast are not in the copy and are first called by a later one.
  for (const Registration& r : Notifications().list) {
    if (r.code == code) snapshot.push_back(r);
  }
  for (const Registration& r : snapshot) {
    const auto& list = Notifications().list;
    bool registered = std::any_of(list.begin(), list.end(),
                                  [&](const Registration& x) { return x.serial == r.serial; });
    if (!registered) continue;
    // Built anew for each callback, so changes to the struct do not reach the next one; what
    // `callParam` points to is shared.
    NotifyInfo info{code, callParam};
    r.proc(r.param, &info);
  }
}

}  // extern "C"
