// The code behind the formation panel: its dialog procedure, the pick
// validator and hooks, and the select-by-name callback. One static object of
// each per module; one formation panel is open at a time.
#pragma once

#include "host.h"

class FormationDlgProc : public ParamMap2UserDlgProc {
 public:
  // Always FALSE: the host handles every message as well.
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                  LPARAM lParam) override;
  // The object is static; nothing to free.
  void DeleteThis() override {}
};

// Lets only agents be picked as the single follower.
class AgentOnlyPickValidator : public ParamValidator {
 public:
  BOOL Validate(PB2Value& v) override;
};

// The single-follower pick: the picked node becomes the only follower.
class FollowerPickHook : public ParamSetHook {
 public:
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
};

// The leader pick: refreshes the leader label.
class LeaderPickHook : public ParamSetHook {
 public:
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override;
};

// Offers agents only, marks the present followers, and leaves the chosen
// nodes in followerPickTable.
class FollowerNamePickCallback : public HitByNameDlgCallback {
 public:
  // Set to 0 before each use: several nodes may be chosen.
  int singleSelection = 0;

  const char* DialogTitle() override;
  const char* ConfirmText() override;
  BOOL SingleSelection() override { return singleSelection; }
  BOOL UseFilter() override { return 1; }
  int Filter(SceneNode* node) override;
  BOOL UseChosenHandler() override { return 1; }
  void Chosen(Tab<SceneNode*>& nodes) override;
  BOOL UseMarking() override { return 1; }
  BOOL Marked(SceneNode* node) override;
  BOOL ShowHidden() override { return 0; }
};

extern FormationDlgProc formationDlgProc;
extern AgentOnlyPickValidator AgentOnlyValidator;
extern FollowerPickHook FollowerSetHook;
extern LeaderPickHook LeaderSetHook;
extern FollowerNamePickCallback followerNamePick;

// True when `node` carries an agent.
bool IsAgentNode(SceneNode* node);
