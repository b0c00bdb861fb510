// The code behind the formation panel: labels for the leader and the
// followers, the select-by-name button, the record button, the pick hooks,
// the agent-only validator and the button's icon. The panel reads the block
// at time 0.
#include <algorithm>
#include <functional>
#include <vector>

#include "formation_behavior.h"
#include "formation_panel.h"
#include "host.h"
#include "module.h"

TabHdr* followerPickTable = nullptr;
HIMAGELIST pickIcons = nullptr;
ICustButton* pickButton = nullptr;

namespace {

constexpr const char* kPickIconFile = "vorn_pick";

// While the select-by-name dialog is open: the nodes it started with, sorted,
// so that the marking test, asked for every offered node, looks one up in log
// time instead of going through the whole table.
std::vector<SceneNode*> startNodes;
bool startNodesReady = false;

// The behavior whose panel `map` shows.
FormationBehavior* OwnerOf(IParamMap2* map) {
  ParameterBlock* block = map ? map->MapBlock() : nullptr;
  return block ? static_cast<FormationBehavior*>(block->BlockOwner()) : nullptr;
}

}  // namespace

bool IsAgentNode(SceneNode* node) {
  Object* object = node ? node->ObjectOfNode() : nullptr;
  return object && object->ClassIdentifier() == AGENT_CLASS_ID;
}

INT_PTR FormationDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                                  LPARAM) {
  // The button is the module's, not the behavior's: it is released even when
  // the behavior that the panel edits is already gone.
  if (msg == WM_DESTROY) {
    ReleaseICustButton(pickButton);
    pickButton = nullptr;
    return FALSE;
  }
  FormationBehavior* behavior = OwnerOf(map);
  if (!behavior) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      behavior->InitPanel(hWnd);
      break;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kSelectByNameButton:
          behavior->SelectFollowersByName();
          behavior->UpdateFollowersLabel();
          break;
        case kRecordButton:
          behavior->CaptureFormation(t);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

void FormationBehavior::InitPanel(HWND window) {
  UpdateLeaderLabel();
  UpdateFollowersLabel();
  if (!pickIcons) {
    pickIcons = ImageList_Create(16, 15, ILC_COLOR16 | ILC_MASK, 2, 0);
    LoadTARVFileIcon(kPickIconFile, pickIcons, 0, 0);
  }
  pickButton = GetICustButton(GetDlgItem(window, kSelectByNameButton));
  if (pickButton) {
    pickButton->SetButtonKind(CBT_PUSH);
    pickButton->SetButtonImages(pickIcons, 0, 0, 1, 1, 16, 15);
    pickButton->SetButtonTip(1, GetStringOrEmpty(168));
  }
}

void FormationBehavior::UpdateLeaderLabel() {
  if (!isEditing || !paramBlock) return;
  IParamMap2* map = paramBlock->PanelMap(0);
  if (!map) return;
  SceneNode* leader = paramBlock->ReadNode(kLeaderParam, 0, 0);
  map->SetControlText(kLeaderParam, leader ? leader->NameOfNode() : GetStringOrEmpty(195), 0);
}

void FormationBehavior::UpdateFollowersLabel() {
  if (!isEditing || !paramBlock) return;
  IParamMap2* map = paramBlock->PanelMap(0);
  if (!map) return;
  switch (paramBlock->TableCount(kFollowersParam)) {
    case 0:
      map->SetControlText(kFollowerPickParam, GetStringOrEmpty(195), 0);
      break;
    case 1:
      // An emptied entry keeps the label it had.
      if (SceneNode* node = paramBlock->ReadNode(kFollowersParam, 0, 0)) {
        map->SetControlText(kFollowerPickParam, node->NameOfNode(), 0);
      }
      break;
    default:
      map->SetControlText(kFollowerPickParam, GetStringOrEmpty(196), 0);
      break;
  }
}

void FormationBehavior::SelectFollowersByName() {
  constexpr int kEntry = static_cast<int>(sizeof(SceneNode*));

  // The dialog starts from the present followers, emptied entries included.
  const int present = paramBlock->TableCount(kFollowersParam);
  if (present < 1) {
    if (followerPickTable) TBSetCount(&followerPickTable, 0, kEntry);
  } else {
    TBMakeSize(&followerPickTable, present, kEntry);
    TBSetCount(&followerPickTable, 0, kEntry);
    for (int i = 0; i < present; ++i) {
      SceneNode* node = nullptr;
      Interval valid = FOREVER;
      paramBlock->ReadValue(kFollowersParam, 0, node, valid, i);
      TBInsertAt(&followerPickTable, TBCount(followerPickTable), 1, &node, kEntry, 0);
    }
  }

  SceneNode** start = static_cast<SceneNode**>(TBEntries(followerPickTable));
  startNodes.clear();
  if (start) startNodes.assign(start, start + TBCount(followerPickTable));
  std::sort(startNodes.begin(), startNodes.end(), std::less<SceneNode*>());
  startNodesReady = true;
  followerNamePick.singleSelection = 0;
  const int confirmed = GetCOREInterface()->PickByNameDialog(&followerNamePick);
  startNodesReady = false;
  std::vector<SceneNode*>().swap(startNodes);
  if (!confirmed) return;

  // The new list and the dropped offsets are one undo step; the offsets no
  // longer belong to the followers until the formation is recorded again.
  theHold.Begin();
  const int chosen = TBCount(followerPickTable);
  paramBlock->ReserveEntries(kFollowersParam, chosen);
  paramBlock->SetTableCount(kFollowersParam, 0);
  for (int i = 0; i < chosen; ++i) {
    SceneNode* node = static_cast<SceneNode**>(TBEntries(followerPickTable))[i];
    paramBlock->AppendEntries(kFollowersParam, 1, &node, 0);
  }
  for (ParamID id = kOffsetRowParam0; id <= kOffsetRowParam3; ++id) paramBlock->ClearTable(id);
  theHold.Accept(GetStringOrEmpty(193));
}

BOOL AgentOnlyPickValidator::Validate(PB2Value& v) { return IsAgentNode(v.node) ? 1 : 0; }

void FollowerPickHook::Set(PB2Value&, ReferenceMaker* owner, ParamID, int, TimeValue) {
  auto* behavior = static_cast<FormationBehavior*>(owner);
  if (!behavior || !behavior->paramBlock) return;
  ParameterBlock* block = behavior->paramBlock;
  // The picked node becomes the only follower; the rows stay as they are.
  block->ClearTable(kFollowersParam);
  if (SceneNode* node = block->ReadNode(kFollowerPickParam, 0, 0)) {
    block->AppendEntries(kFollowersParam, 1, &node, 0);
    node->NotifyDependents(FOREVER, PART_OBJ, REFMSG_CHANGE, NOTIFY_ALL, TRUE, nullptr);
  }
  behavior->UpdateFollowersLabel();
}

void LeaderPickHook::Set(PB2Value&, ReferenceMaker* owner, ParamID, int, TimeValue) {
  if (auto* behavior = static_cast<FormationBehavior*>(owner)) behavior->UpdateLeaderLabel();
}

const char* FollowerNamePickCallback::DialogTitle() { return GetStringOrEmpty(194); }

const char* FollowerNamePickCallback::ConfirmText() { return GetStringOrEmpty(194); }

int FollowerNamePickCallback::Filter(SceneNode* node) { return IsAgentNode(node) ? 1 : 0; }

void FollowerNamePickCallback::Chosen(Tab<SceneNode*>& nodes) {
  startNodesReady = false;  // the table holds the choice now
  TBCopy(&followerPickTable, nodes.Count(), nodes.Count() > 0 ? nodes.Addr(0) : nullptr,
         static_cast<int>(sizeof(SceneNode*)));
}

BOOL FollowerNamePickCallback::Marked(SceneNode* node) {
  if (startNodesReady)
    return std::binary_search(startNodes.begin(), startNodes.end(), node, std::less<SceneNode*>())
               ? 1
               : 0;
  const int n = TBCount(followerPickTable);
  SceneNode** entries = static_cast<SceneNode**>(TBEntries(followerPickTable));
  for (int i = 0; i < n; ++i) {
    if (entries[i] == node) return 1;
  }
  return 0;
}

void ReloadPickIcon(void*, NotifyInfo*) {
  if (!pickIcons) return;
  ImageList_Remove(pickIcons, -1);
  LoadTARVFileIcon(kPickIconFile, pickIcons, 0, 0);
}
