// Class descriptors: how the host learns a class's identity, makes its
// objects, and finds its parameter descriptions and panels. A module hands
// its one descriptor out through LibClassDesc(0); the host keeps the pointer
// for the life of the module.
#pragma once

#include "paramblock.h"
#include "refs.h"
#include "win32.h"

class IParamMap2;
class ParamMap2UserDlgProc;

class HOST_API ClassDesc {
 public:
  // plug-in -> host, at unload: the module's static destruction; the host never deletes it
  virtual ~ClassDesc();
  // host -> plug-in, at load and whenever the host lists classes; nonzero: offered to the user
  virtual int PublicFlag() = 0;
  // A new object of the class, or null when it cannot be made.
  // host -> plug-in, at creation (`loading` nonzero while a scene loads); the caller owns the
  // object and ends it with DestroySelf
  virtual Animatable* CreateInstance(int loading = FALSE) = 0;
  // host -> plug-in, any time; the module owns the text: copy it at once
  virtual const char* DisplayClassName() = 0;
  // host -> plug-in, any time
  virtual SClass_ID SuperClassIdentifier() = 0;
  // host -> plug-in, any time; the same pair as every object of the class reports
  virtual Class_ID ClassIdentifier() = 0;
  // host -> plug-in, any time; the module owns the text, for the module's life
  virtual const char* CategoryName() = 0;
  // host -> plug-in, when the host resets its scene (`fileReset` nonzero for a new file)
  virtual void ResetClassParams(int fileReset);
  // host -> plug-in, any time; the module owns the text, for the module's life
  virtual const char* InternalClassName() = 0;
  // Where the host takes the class's strings, dialogs and parameter names from.
  // host -> plug-in, any time (strings, dialog 101, parameter names); the module owns the handle
  virtual HINSTANCE ResourceInstance() = 0;
};

// Descriptor with parameter-block support. The host's operations below are
// implemented by the host; a module overrides only the class's own answers.
class HOST_API ClassDesc2 : public ClassDesc {
 public:
  // [Limit: descriptions a class may register]
  static constexpr int kMaxDescs = 8;
  // [Limit: panels of the class open at once]
  static constexpr int kMaxMaps = 8;

  // plug-in -> host, at load: the module's static descriptor is built first of its objects
  ClassDesc2();
  // plug-in -> host, at unload; closes panels still open without calling into the module
  ~ClassDesc2() override;

  // host -> plug-in, any time (the host's base answers)
  virtual int NumParamBlockDescs();
  // host -> plug-in, any time (the host's base answers); the module owns the description; null
  // for `i` outside 0..NumParamBlockDescs() - 1
  virtual ParamBlockDesc2* GetParamBlockDesc(int i);
  // host -> plug-in, any time (the host's base answers); the module owns the description
  virtual ParamBlockDesc2* GetParamBlockDescByID(ParamBlockID id);
  // Called by a description as it is built.
  // plug-in -> host, at load, from ParamBlockDesc2's constructor; the module keeps owning `pbd`
  virtual void AddParamBlockDesc(ParamBlockDesc2* pbd);
  // Opens the panel of every auto-UI description for `obj` (while editing).
  // plug-in -> host, as editing starts, from the object's BeginEditParams; the host owns the
  // panels it opens
  virtual void BeginEditParams(Interface* ip, ReferenceMaker* obj, DWORD flags, Animatable* prev);
  // Closes those panels.
  // plug-in -> host, as editing ends, from the object's EndEditParams; the host deletes the panels
  virtual void EndEditParams(Interface* ip, ReferenceMaker* obj, DWORD flags, Animatable* next);
  // Redraws the open panel of `pbd` from the block's present values.
  // plug-in -> host, any time (nothing happens while no panel is open); `pbd` stays the module's
  virtual void InvalidateUI(ParamBlockDesc2* pbd);
  // plug-in -> host, any time; the host owns the text, one buffer that the next call overwrites
  virtual const char* GetRsrcString(INT_PTR id);
  // Builds a block for every auto-construct description and stores it in
  // `owner` through ReplaceReference (so StoreRef) at its reference number.
  // plug-in -> host, at creation, from the object's constructor; `owner` holds each block as a
  // reference, and the block goes when nothing refers to it
  virtual void MakeAutoParamBlocks(ReferenceMaker* owner);
  // plug-in -> host, any time
  virtual int NumParamMaps();
  // plug-in -> host, any time; the host owns the map, valid until its panel closes
  virtual IParamMap2* GetParamMap(int i);
  // plug-in -> host, at load or while editing; the module keeps owning `proc`
  virtual void SetUserDlgProc(ParamBlockDesc2* pbd, ParamMap2UserDlgProc* proc);
  // either side, any time; the class owns the interface (the stand-in publishes none: null)
  virtual void* GetInterface(const char* name);
  // either side, any time; the class owns the interface (the stand-in publishes none: null)
  virtual void* GetInterface(DWORD id);
  // plug-in -> host, at load; the module keeps owning `fi`
  virtual void AddInterface(void* fi);

  // Host bookkeeping: forgets a description that is being destroyed.
  // host only, at unload, from ParamBlockDesc2's destructor
  void RemoveParamBlockDesc(ParamBlockDesc2* pbd);
  // Host bookkeeping: the panels that are open.
  // host only, as editing starts; the host keeps owning `map`
  void AddParamMap(IParamMap2* map);
  // host only, as editing ends
  void RemoveParamMap(IParamMap2* map);

 private:
  ParamBlockDesc2* descs_[kMaxDescs] = {};
  int descCount_ = 0;
  IParamMap2* maps_[kMaxMaps] = {};
  int mapCount_ = 0;
};
