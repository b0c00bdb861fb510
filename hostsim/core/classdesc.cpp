// The host's side of class descriptors: the descriptions a class registers,
// the blocks made for new objects, and the panels opened while editing.
#include "classdesc.h"

#include <string>
#include <vector>

#include "core.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "params_internal.h"

ClassDesc::~ClassDesc() = default;
void ClassDesc::ResetClassParams(int) {}

ClassDesc2::ClassDesc2() = default;

ClassDesc2::~ClassDesc2() {
  // Panels still open here belong to a module that is going away: tear them
  // down without calling into it.
  while (mapCount_ > 0) {
    // Taken from the end; RemoveParamMap() lowers mapCount_, which is what ends this loop.
    IParamMap2* map = maps_[mapCount_ - 1];
    RemoveParamMap(map);
    if (hostsim::PanelDesc(map)) hostsim::ClosePanel(static_cast<hostsim::HeadlessPanel*>(map));
  }
  // Runs after the panels are closed, since PanelDesc() above still has to find their
  // descriptions. The descriptions themselves are not deleted here.
  for (int i = 0; i < descCount_; ++i) hostsim::ForgetClassDesc(descs_[i]);
  descCount_ = 0;
}

namespace {

void ReportPanel(ClassDesc2* cd, const std::string& what) {
  const char* name = cd->InternalClassName();
  hostsim::PostHostMessage(std::string("Class \"") + (name ? name : "") + "\": " + what, "Panel");
}

std::string DescName(ParamBlockDesc2* pbd) {
  return std::string("\"") + pbd->InternalName() + "\"";
}

// Closes one of the descriptor's panels: WM_DESTROY to the dialog procedure,
// which is then released, and the panel unbound and deleted.
void CloseMap(ClassDesc2* cd, IParamMap2* map) {
  ParamBlockDesc2* pbd = hostsim::PanelDesc(map);
  if (!pbd) return;
  auto* panel = static_cast<hostsim::HeadlessPanel*>(map);
  // The procedure gets WM_DESTROY while the panel is still listed and its window still exists.
  // After DeleteThis() it must not be called again.
  if (ParamMap2UserDlgProc* proc = pbd->DialogProc()) {
    proc->DlgProc(panel->Time(), panel, panel->GetHWnd(), WM_DESTROY, 0, 0);
    proc->DeleteThis();
  }
  cd->RemoveParamMap(map);
  hostsim::ClosePanel(panel);
}

}  // namespace

int ClassDesc2::NumParamBlockDescs() { return descCount_; }

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) {
  return i >= 0 && i < descCount_ ? descs_[i] : nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(ParamBlockID id) {
  for (int i = 0; i < descCount_; ++i)
    if (descs_[i]->ID() == id) return descs_[i];
  return nullptr;
}

// A description already listed is skipped, so adding it twice does no harm. One that does not fit
// is reported and left out, and then gets neither automatic blocks nor panels from this class.
void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  if (!pbd) return;
  for (int i = 0; i < descCount_; ++i)
    if (descs_[i] == pbd) return;
  if (descCount_ >= kMaxDescs) {
    ReportPanel(this, "more than " + std::to_string(kMaxDescs) +
                          " parameter descriptions; description " + DescName(pbd) + " is ignored.");
    return;
  }
  descs_[descCount_++] = pbd;
}

void ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* pbd) {
  // Its open panels cannot outlive it.
  for (int i = mapCount_ - 1; i >= 0; --i) {
    IParamMap2* map = maps_[i];
    if (hostsim::PanelDesc(map) != pbd) continue;
    RemoveParamMap(map);
    hostsim::ClosePanel(static_cast<hostsim::HeadlessPanel*>(map));
  }
  for (int i = 0; i < descCount_; ++i) {
    if (descs_[i] != pbd) continue;
    // Closing the gap keeps the order, but later indices drop by one: with three descriptions,
    // removing index 0 moves 1 to 0 and 2 to 1, and slot 2 becomes null.
    for (int j = i + 1; j < descCount_; ++j) descs_[j - 1] = descs_[j];
    descs_[--descCount_] = nullptr;
    return;
  }
}

// Makes one block for each description flagged P_AUTO_CONSTRUCT and stores it in the owner's
// reference slot that the description names. BeginEditParams() and EndEditParams() look in that
// same slot, so the reference number has to match on both sides.
void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  if (!owner) return;
  for (int i = 0; i < descCount_; ++i) {
    ParamBlockDesc2* pbd = descs_[i];
    if (!(pbd->Flags() & P_AUTO_CONSTRUCT)) continue;
    hostsim::HostParamBlock* block = hostsim::HostParamBlock::Create(pbd, owner);
    if (!block) continue;
    owner->ReplaceReference(pbd->RefNumber(), block);
    block->SetOwner(owner);
  }
}

// Opens a panel for each P_AUTO_UI description of the object. A description that lacks its block,
// resources, dialog or a free map slot is reported and skipped, and the others still get their
// panels.
void ClassDesc2::BeginEditParams(Interface* ip, ReferenceMaker* obj, DWORD, Animatable*) {
  if (!obj) return;
  for (int i = 0; i < descCount_; ++i) {
    ParamBlockDesc2* pbd = descs_[i];
    if (!(pbd->Flags() & P_AUTO_UI)) continue;
    // The cast gives null both for an empty reference and for an object that is not a host
    // parameter block, so one check covers both.
    auto* block = dynamic_cast<hostsim::HostParamBlock*>(obj->RefAt(pbd->RefNumber()));
    if (!block) {
      ReportPanel(this, "the object has no block of description " + DescName(pbd) +
                            " at reference " + std::to_string(pbd->RefNumber()) +
                            "; no panel opens.");
      continue;
    }
    // One panel per description: a panel still open for another object closes first.
    for (int m = mapCount_ - 1; m >= 0; --m)
      if (hostsim::PanelDesc(maps_[m]) == pbd) CloseMap(this, maps_[m]);
    const hostsim::ResourceData* res = hostsim::ResourcesOf(ResourceInstance());
    if (!res) {
      ReportPanel(this, "its resource library is missing; no panel opens.");
      continue;
    }
    auto dialog = res->dialogs.find(pbd->DialogTemplate());
    if (dialog == res->dialogs.end()) {
      ReportPanel(this, "the resource library has no dialog " +
                            std::to_string(pbd->DialogTemplate()) + " for description " +
                            DescName(pbd) + "; no panel opens.");
      continue;
    }
    // Tested after the old panel of this description has closed, so reopening works even when the
    // list was full. It must come before OpenPanel(), because AddParamMap() ignores a map that
    // does not fit and the new panel would then be open but unlisted.
    if (mapCount_ >= kMaxMaps) {
      ReportPanel(this, "more than " + std::to_string(kMaxMaps) + " open panels; no panel opens.");
      continue;
    }
    // Without an interface the panel opens at time 0.
    const TimeValue t = ip ? ip->GetTime() : 0;
    hostsim::HeadlessPanel* panel = hostsim::OpenPanel(pbd, block, dialog->second, t);
    // Listed before WM_INITDIALOG is sent, so the procedure can already reach its panel through
    // GetParamMap() or InvalidateUI().
    AddParamMap(panel);
    if (ParamMap2UserDlgProc* proc = pbd->DialogProc())
      proc->DlgProc(panel->Time(), panel, panel->GetHWnd(), WM_INITDIALOG, 0, 0);
  }
}

void ClassDesc2::EndEditParams(Interface*, ReferenceMaker* obj, DWORD, Animatable*) {
  // Collected first and closed afterwards, because CloseMap() shifts maps_ and would upset the
  // loop over it. With a null obj no panel is passed over as another object's, so every panel that
  // has a description closes.
  std::vector<IParamMap2*> closing;
  for (int i = 0; i < mapCount_; ++i) {
    IParamMap2* map = maps_[i];
    ParamBlockDesc2* pbd = hostsim::PanelDesc(map);
    if (!pbd) continue;
    hostsim::HostParamBlock* block = hostsim::PanelBlock(map);
    // The object's own panels; a panel whose block is gone closes too.
    if (obj && block && obj->RefAt(pbd->RefNumber()) != block) continue;
    closing.push_back(map);
  }
  for (IParamMap2* map : closing) CloseMap(this, map);
}

// A null pbd refreshes the panels of every description.
void ClassDesc2::InvalidateUI(ParamBlockDesc2* pbd) {
  for (int i = 0; i < mapCount_; ++i) {
    IParamMap2* map = maps_[i];
    ParamBlockDesc2* desc = hostsim::PanelDesc(map);
    if (!desc || (pbd && desc != pbd)) continue;
    map->Invalidate();
    ++static_cast<hostsim::HeadlessPanel*>(map)->invalidations;
  }
}

// The text lives in one static buffer shared by all classes: the next call overwrites it, so a
// caller that needs it longer must copy it. Texts are cut to 255 characters, and an id with no
// string gives empty text.
const char* ClassDesc2::GetRsrcString(INT_PTR id) {
  static char buffer[256];
  buffer[0] = '\0';
  LoadStringA(ResourceInstance(), static_cast<UINT>(id), buffer, sizeof buffer);
  return buffer;
}

int ClassDesc2::NumParamMaps() { return mapCount_; }

IParamMap2* ClassDesc2::GetParamMap(int i) { return i >= 0 && i < mapCount_ ? maps_[i] : nullptr; }

// The procedure is stored in the description, not here; BeginEditParams() and CloseMap() fetch it
// from there, so it serves whichever panel of that description is open.
void ClassDesc2::SetUserDlgProc(ParamBlockDesc2* pbd, ParamMap2UserDlgProc* proc) {
  if (pbd) pbd->SetDialogProc(proc);
}

// The stand-in publishes no function interfaces for classes.
void* ClassDesc2::GetInterface(const char*) { return nullptr; }
void* ClassDesc2::GetInterface(DWORD) { return nullptr; }
void ClassDesc2::AddInterface(void*) {}

// Ignores null, a map already listed and a map beyond kMaxMaps, all without a message;
// BeginEditParams() checks for room itself and reports it.
void ClassDesc2::AddParamMap(IParamMap2* map) {
  if (!map || mapCount_ >= kMaxMaps) return;
  for (int i = 0; i < mapCount_; ++i)
    if (maps_[i] == map) return;
  maps_[mapCount_++] = map;
}

// Only takes the map off the list, keeping the order of the rest; closing the panel is left to the
// caller. A map that is not listed changes nothing.
void ClassDesc2::RemoveParamMap(IParamMap2* map) {
  for (int i = 0; i < mapCount_; ++i) {
    if (maps_[i] != map) continue;
    for (int j = i + 1; j < mapCount_; ++j) maps_[j - 1] = maps_[j];
    maps_[--mapCount_] = nullptr;
    return;
  }
}
