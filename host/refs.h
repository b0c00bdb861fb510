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
  // host only, at creation, after the clone; the host owns the record
  virtual ~RemapDir();
  // The copy made of `from`, or `from` itself when it was not copied.
  // either side, at creation (while cloning); the record owns neither object
  virtual ReferenceTarget* FindMapping(ReferenceTarget* from);
  // either side, at creation (CloneBlock notes its copy); the record owns neither object
  virtual void AddEntry(ReferenceTarget* from, ReferenceTarget* to);
};

// Root of everything the host animates: sub-animatables, class identity, editing.
class HOST_API Animatable {
 public:
  // plug-in -> host, at creation: the base of every object a plug-in makes
  Animatable();
  // host -> plug-in, at deletion, through DestroySelf
  virtual ~Animatable();
  Animatable(const Animatable&) = delete;
  Animatable& operator=(const Animatable&) = delete;

  // host -> plug-in, any time; the caller owns `s`, which the object assigns
  virtual void DisplayClassName(CStr& s);
  // host -> plug-in, any time; the plug-in asks it of agent objects too
  virtual Class_ID ClassIdentifier();
  // host -> plug-in, any time
  virtual SClass_ID SuperClassIdentifier();
  // Deletes the object through its destructor.
  // host -> plug-in, at deletion (the host ends the object, or its last reference went)
  virtual void DestroySelf();
  // Opening and closing of the object's panel; called by the host while editing.
  // host -> plug-in, as editing starts; `ip` is the host's; `prev` was edited before, or null
  virtual void BeginEditParams(Interface* ip, DWORD flags, Animatable* prev);
  // host -> plug-in, as editing ends; `next` is edited next, or null
  virtual void EndEditParams(Interface* ip, DWORD flags, Animatable* next);
  // host -> plug-in, any time
  virtual int SubAnimCount();
  // host -> plug-in, any time; the object keeps what it returns
  virtual Animatable* SubAnimAt(int i);
  // host -> plug-in, any time; the caller owns the returned text
  virtual CStr SubAnimLabel(int i);
  // host -> plug-in, any time (at save/load, for tools)
  virtual int ParamBlockCount();
  // host -> plug-in, any time (at save/load, for tools); the object keeps the block
  virtual ParameterBlock* ParamBlockAt(int i);
  // host -> plug-in, any time (at save/load); the object keeps the block
  virtual ParameterBlock* ParamBlockWithID(short id);
  // Interface by identifier; null when the object has none.
  // either side, any time (plug-ins ask agents); the object owns the interface, never released
  virtual void* FindInterface(DWORD id);
};

class HOST_API ReferenceMaker : public Animatable {
 public:
  // plug-in -> host, at creation
  ReferenceMaker();
  // Releases every reference the maker holds.
  // host -> plug-in, at deletion (the base's part, after the object's own)
  ~ReferenceMaker() override;

  // host -> plug-in, any time
  virtual int RefSlotCount();
  // host -> plug-in, any time; the maker refers to the target, it does not own it
  virtual ReferenceTarget* RefAt(int i);
  // Called by the host only (ReplaceReference, MakeAutoParamBlocks).
  // host -> plug-in, at creation, on ReplaceReference and as a target goes (null); the maker
  // refers to `target`, the host keeps it alive while referred to
  virtual void StoreRef(int i, ReferenceTarget* target);
  // A target that this maker refers to sent a message.
  // host -> plug-in, any time a referenced target changes or goes (while editing, on undo, at
  // save/load); `target` is the sender, borrowed; REF_STOP keeps the message from going on
  virtual RefResult RefChanged(Interval changeInt, ReferenceTarget* target, PartID& partID,
                               RefMessage message);

  // Makes slot `which` refer to `target` (may be null). With deleteOld, the
  // old target is deleted when nothing else refers to it any more. REF_FAIL
  // (nothing changes) when `which` is not below RefSlotCount().
  // plug-in -> host, any time (Duplicate installs its block's clone); the host keeps the target
  // alive while something refers to it
  RefResult ReplaceReference(int which, ReferenceTarget* target, BOOL deleteOld = TRUE);
  // Drops every reference this maker holds.
  // either side, any time; a target nothing refers to any more is deleted
  void DeleteAllRefs();
  // Sends `message` to this maker as if `target` had sent it.
  // either side, any time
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
  // plug-in -> host, at creation
  ReferenceTarget();
  // Tells the dependents that the target is going away and detaches them.
  // host -> plug-in, at deletion (the base's part, after the object's own)
  ~ReferenceTarget() override;

  // A copy of the object; `remap` maps originals to copies.
  // host -> plug-in, at creation (the host copies an object); the caller owns the copy (null:
  // none made) and ends it with DestroySelf; `remap` is the host's
  virtual ReferenceTarget* Duplicate(RemapDir& remap);

  // Sends `message` to every dependent whose class matches `classMask`; with
  // `propagate`, dependents that are themselves targets pass it on.
  // either side, any time (a plug-in for its own change, e.g. while editing); every RefChanged
  // runs before it returns
  RefResult NotifyDependents(Interval changeInt, PartID partID, RefMessage message,
                             SClass_ID classMask = NOTIFY_ALL, BOOL propagate = TRUE,
                             ReferenceTarget* hTarg = nullptr);

  // Dependents, in the order they came (the host's own bookkeeping). A maker
  // is listed once however many slots or entries refer to the target:
  // AddDependent of a listed maker changes nothing, RemoveDependent takes it
  // off the list.
  // either side, any time
  int DependentCount() const;
  // either side, any time; null outside 0..DependentCount() - 1; the caller does not own it
  ReferenceMaker* DependentAt(int i) const;
  // host only, any time (ReplaceReference, a block's node parameters)
  void AddDependent(ReferenceMaker* maker);
  // host only, any time (ReplaceReference, a block's node parameters)
  void RemoveDependent(ReferenceMaker* maker);

  // Sends REFMSG_TARGET_DELETED to every dependent, then detaches them (their
  // slots that refer to the target are cleared through StoreRef(i, nullptr)).
  // The destructor does this; by then the derived object is gone, so a
  // dependent may only compare the pointer. A derived destructor calls it
  // first so that its dependents hear of the deletion while it is whole.
  // plug-in -> host, at deletion, first in a derived destructor (the base's calls it anyway)
  void DetachDependents();

 private:
  ReferenceMaker** deps_ = nullptr;
  int depCount_ = 0;
  int depCap_ = 0;
};

// Broadcast notification.
struct NotifyInfo {
  int intcode;      // the code broadcast, e.g. NOTIFY_COLOR_CHANGE
  void* callParam;  // the broadcaster's, or null; the callback does not own it
};
// host -> plug-in, inside BroadcastNotification; `param` is the registrant's, `info` the host's,
// valid for the call
using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);

// The host's colours changed.
constexpr int NOTIFY_COLOR_CHANGE = 85;

extern "C" {
// plug-in -> host, any time (the formation at creation); nonzero when registered; `param` stays
// the caller's and must outlive the registration
HOST_API int RegisterNotification(NOTIFYPROC proc, void* param, int code);
// plug-in -> host, any time (the formation at deletion); undoes one registration, the latest
HOST_API int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
// Calls every callback registered for `code`, in the order they registered.
// either side, any time (the host when its colours change); `callParam` stays the caller's
HOST_API void BroadcastNotification(int code, void* callParam);
}
