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
  virtual ~ClassDesc();
  virtual int PublicFlag() = 0;
  // A new object of the class, or null when it cannot be made.
  virtual Animatable* CreateInstance(int loading = FALSE) = 0;
  virtual const char* DisplayClassName() = 0;
  virtual SClass_ID SuperClassIdentifier() = 0;
  virtual Class_ID ClassIdentifier() = 0;
  virtual const char* CategoryName() = 0;
  virtual void ResetClassParams(int fileReset);
  virtual const char* InternalClassName() = 0;
  // Where the host takes the class's strings, dialogs and parameter names from.
  virtual HINSTANCE ResourceInstance() = 0;
};

// Descriptor with parameter-block support. The host's operations below are
// implemented by the host; a module overrides only the class's own answers.
class HOST_API ClassDesc2 : public ClassDesc {
 public:
  static constexpr int kMaxDescs = 8;
  static constexpr int kMaxMaps = 8;

  ClassDesc2();
  ~ClassDesc2() override;

  virtual int NumParamBlockDescs();
  virtual ParamBlockDesc2* GetParamBlockDesc(int i);
  virtual ParamBlockDesc2* GetParamBlockDescByID(ParamBlockID id);
  // Called by a description as it is built.
  virtual void AddParamBlockDesc(ParamBlockDesc2* pbd);
  // Opens the panel of every auto-UI description for `obj` (while editing).
  virtual void BeginEditParams(Interface* ip, ReferenceMaker* obj, DWORD flags, Animatable* prev);
  // Closes those panels.
  virtual void EndEditParams(Interface* ip, ReferenceMaker* obj, DWORD flags, Animatable* next);
  // Redraws the open panel of `pbd` from the block's present values.
  virtual void InvalidateUI(ParamBlockDesc2* pbd);
  virtual const char* GetRsrcString(INT_PTR id);
  // Builds a block for every auto-construct description and stores it in
  // `owner` through ReplaceReference (so StoreRef) at its reference number.
  virtual void MakeAutoParamBlocks(ReferenceMaker* owner);
  virtual int NumParamMaps();
  virtual IParamMap2* GetParamMap(int i);
  virtual void SetUserDlgProc(ParamBlockDesc2* pbd, ParamMap2UserDlgProc* proc);
  virtual void* GetInterface(const char* name);
  virtual void* GetInterface(DWORD id);
  virtual void AddInterface(void* fi);

  // Host bookkeeping: forgets a description that is being destroyed.
  void RemoveParamBlockDesc(ParamBlockDesc2* pbd);
  // Host bookkeeping: the panels that are open.
  void AddParamMap(IParamMap2* map);
  void RemoveParamMap(IParamMap2* map);

 private:
  ParamBlockDesc2* descs_[kMaxDescs] = {};
  int descCount_ = 0;
  IParamMap2* maps_[kMaxMaps] = {};
  int mapCount_ = 0;
};
