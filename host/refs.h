// References and notification. A ReferenceMaker holds references to
// ReferenceTargets in numbered slots; each target knows its dependents and
// tells them of changes (RefChanged) and of its deletion. Broadcast
// notifications reach every registered callback for a code.
//
// Who calls what: the host stores references (StoreRef, from ReplaceReference
// and MakeAutoParamBlocks); targets call NotifyDependents when they change;
// the host delivers RefChanged on its own thread, one call at a time.
#pragma once

#include "classid.h"
#include "cstr.h"
#include "geom.h"

class ParameterBlock;
class Interface;
class ReferenceTarget;

using RefMessage = int;
using PartID = DWORD;
using RefResult = int;

constexpr RefResult REF_SUCCEED = 1;
constexpr RefResult REF_FAIL = 0;
// Handled: NotifyDependents does not pass the message on past this dependent.
constexpr RefResult REF_STOP = 2;

// A parameter of the block (or a referenced target) changed.
constexpr RefMessage REFMSG_CHANGE = 80;
// A referenced target is being deleted; sent by the target itself.
constexpr RefMessage REFMSG_TARGET_DELETED = 82;
// Entries of a node table lost their nodes; sent by the parameter block, with
// LastChangedParam() naming the table.
constexpr RefMessage REFMSG_NODETAB_ENTRY_DELETED = 562;

constexpr PartID PART_ALL = 0x7fffffff;
constexpr PartID PART_OBJ = 0x40;
constexpr DWORD NOTIFY_ALL = 0xfffffff0;

// Maps originals to their copies while a group of objects is cloned.
class HOST_API RemapDir {
 public:
  virtual ~RemapDir();
  // The copy made of `from`, or `from` itself when it was not copied.
  virtual ReferenceTarget* FindMapping(ReferenceTarget* from);
  virtual void AddEntry(ReferenceTarget* from, ReferenceTarget* to);
};

// Root of everything the host animates: sub-animatables, class identity, editing.
class HOST_API Animatable {
 public:
  Animatable();
  virtual ~Animatable();
  Animatable(const Animatable&) = delete;
  Animatable& operator=(const Animatable&) = delete;

  virtual void DisplayClassName(CStr& s);
  virtual Class_ID ClassIdentifier();
  virtual SClass_ID SuperClassIdentifier();
  // Deletes the object through its destructor.
  virtual void DestroySelf();
  // Opening and closing of the object's panel; called by the host while editing.
  virtual void BeginEditParams(Interface* ip, DWORD flags, Animatable* prev);
  virtual void EndEditParams(Interface* ip, DWORD flags, Animatable* next);
  virtual int SubAnimCount();
  virtual Animatable* SubAnimAt(int i);
  virtual CStr SubAnimLabel(int i);
  virtual int ParamBlockCount();
  virtual ParameterBlock* ParamBlockAt(int i);
  virtual ParameterBlock* ParamBlockWithID(short id);
  // Interface by identifier; null when the object has none.
  virtual void* FindInterface(DWORD id);
};

class HOST_API ReferenceMaker : public Animatable {
 public:
  ReferenceMaker();
  // Releases every reference the maker holds.
  ~ReferenceMaker() override;

  virtual int RefSlotCount();
  virtual ReferenceTarget* RefAt(int i);
  // Called by the host only (ReplaceReference, MakeAutoParamBlocks).
  virtual void StoreRef(int i, ReferenceTarget* target);
  // A target that this maker refers to sent a message.
  virtual RefResult RefChanged(Interval changeInt, ReferenceTarget* target, PartID& partID,
                               RefMessage message);

  // Makes slot `which` refer to `target` (may be null). With deleteOld, the
  // old target is deleted when nothing else refers to it any more. REF_FAIL
  // (nothing changes) when `which` is not below RefSlotCount().
  RefResult ReplaceReference(int which, ReferenceTarget* target, BOOL deleteOld = TRUE);
  // Drops every reference this maker holds.
  void DeleteAllRefs();
  // Sends `message` to this maker as if `target` had sent it.
  RefResult DeliverMessage(Interval iv, ReferenceTarget* target, PartID part, RefMessage message);

 private:
  // The host's own record of what each slot refers to, kept by
  // ReplaceReference, so that the references can be released after the
  // derived object is gone.
  ReferenceTarget** held_ = nullptr;
  int heldCount_ = 0;

  // A target that goes away clears the slots that refer to it.
  friend class ReferenceTarget;
};

class HOST_API ReferenceTarget : public ReferenceMaker {
 public:
  ReferenceTarget();
  // Tells the dependents that the target is going away and detaches them.
  ~ReferenceTarget() override;

  // A copy of the object; `remap` maps originals to copies.
  virtual ReferenceTarget* Duplicate(RemapDir& remap);

  // Sends `message` to every dependent whose class matches `classMask`; with
  // `propagate`, dependents that are themselves targets pass it on.
  RefResult NotifyDependents(Interval changeInt, PartID partID, RefMessage message,
                             SClass_ID classMask = NOTIFY_ALL, BOOL propagate = TRUE,
                             ReferenceTarget* hTarg = nullptr);

  // Dependents, in the order they came (the host's own bookkeeping). A maker
  // is listed once however many slots or entries refer to the target:
  // AddDependent of a listed maker changes nothing, RemoveDependent takes it
  // off the list.
  int DependentCount() const;
  ReferenceMaker* DependentAt(int i) const;
  void AddDependent(ReferenceMaker* maker);
  void RemoveDependent(ReferenceMaker* maker);

  // Sends REFMSG_TARGET_DELETED to every dependent, then detaches them (their
  // slots that refer to the target are cleared through StoreRef(i, nullptr)).
  // The destructor does this; by then the derived object is gone, so a
  // dependent may only compare the pointer. A derived destructor calls it
  // first so that its dependents hear of the deletion while it is whole.
  void DetachDependents();

 private:
  ReferenceMaker** deps_ = nullptr;
  int depCount_ = 0;
  int depCap_ = 0;
};

// Broadcast notification.
struct NotifyInfo {
  int intcode;
  void* callParam;
};
using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);

// The host's colours changed.
constexpr int NOTIFY_COLOR_CHANGE = 85;

extern "C" {
HOST_API int RegisterNotification(NOTIFYPROC proc, void* param, int code);
HOST_API int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
// Calls every callback registered for `code`, in the order they registered.
HOST_API void BroadcastNotification(int code, void* callParam);
}
