// The formation behavior: followers keep recorded places around a moving
// leader. Its parameter block holds the leader, the follower list, each
// follower's recorded offset (four row tables) and the display settings.
#pragma once

#include "behavior_core.h"
#if !BEHAVIOR_EDITING_FLAG
#error "the formation keeps isEditing among its own fields: build it with BEHAVIOR_EDITING_FLAG=1"
#endif
#include "follower_index.h"
#include "host.h"

constexpr Class_ID FORMATION_CLASS_ID(0x3bb825fb, 0x5b0d64fa);

// Parameters of the formation block.
constexpr ParamID kNameParam = 0;
constexpr ParamID kLeaderParam = 1;
constexpr ParamID kFollowersParam = 2;     // table of nodes, entry i is follower i
constexpr ParamID kFollowerPickParam = 3;  // the single-follower pick button
constexpr ParamID kOffsetRowParam0 = 4;    // 4..7: row k of follower i's offset at entry i
constexpr ParamID kOffsetRowParam3 = 7;
constexpr ParamID kDisplayFormationParam = 8;
constexpr ParamID kDisplayScaleParam = 9;  // radius of the drawn places, world units
constexpr ParamID kTargetColorParam = 10;
constexpr ParamID kDisplayTargetParam = 11;
constexpr ParamID kTargetScaleParam = 12;  // radius of the goal sphere, world units
constexpr ParamID kForceColorParam = 13;
constexpr ParamID kDisplayForceParam = 14;

// Controls of dialog 101 that the panel code handles.
constexpr int kSelectByNameButton = 1003;
constexpr int kFollowerPickButton = 1004;
constexpr int kRecordButton = 1009;
constexpr int kLeaderPickButton = 1010;

class FormationBehavior : public BehaviorCore {
 public:
  FormationBehavior();
  ~FormationBehavior() override;

  // Host operations.
  void BeginEditParams(Interface* ip, DWORD flags, Animatable* prev) override;
  void EndEditParams(Interface* ip, DWORD flags, Animatable* next) override;
  RefResult RefChanged(Interval changeInt, ReferenceTarget* target, PartID& partID,
                       RefMessage message) override;
  void StoreRef(int i, ReferenceTarget* target) override;

  // Behavior interface.
  int ComputeSteering(SceneNode* node, TimeValue t, int reserved, int display, float weight,
                      SteeringRequest* request) override;
  int DrawHelpers(TimeValue t, ViewExp* viewport) override;
  void GetHelpersBox(TimeValue t, int reserved, Box3& box) override;

  SceneNode* TrackedNode(TimeValue t) override { return GetLeader(t); }
  BehaviorCore* MakeNew() override;

  // Parameters, read at t with table index 0 unless an index is given.
  SceneNode* GetLeader(TimeValue t);
  // Null outside the list and for an emptied entry.
  SceneNode* GetFollower(TimeValue t, int i);
  int FollowerCount();
  // Entries of the first offset-row table.
  int OffsetRowCount();
  int GetDisplayFormation(TimeValue t);
  float GetDisplayScale(TimeValue t);
  Point3 GetTargetColor(TimeValue t);
  int GetDisplayTarget(TimeValue t);
  Point3 GetForceColor(TimeValue t);
  int GetDisplayForce(TimeValue t);

  // Follower tables.
  // Records every follower's transform relative to the leader's at t.
  void CaptureFormation(TimeValue t);
  // Drops the last follower entry equal to the leader (null with no leader).
  void RemoveLeaderFromFollowers(TimeValue t);
  // Deletes follower entry i from the list only; an index outside it is ignored.
  void RemoveFollower(TimeValue t, int i);
  // Appends the four rows of m to the four offset-row tables.
  void AppendOffset(const Matrix3& m);
  // Follower i's offset, read at time 0; needs HasOffset(i).
  Matrix3 FollowerOffset(int i);
  // True when all four rows of follower i's offset can be read.
  bool HasOffset(int i);
  // The entry that gives `node` its offset: its first in the list; -1 when it
  // is not listed, the list or the rows are empty, or that entry has no rows.
  int OffsetEntryOf(TimeValue t, SceneNode* node);
  // 1 and `out` set to the offset of `node`'s first entry, or 0.
  int FindFollowerOffset(TimeValue t, SceneNode* node, Matrix3& out);
  // The same, giving only the offset's translation row, all that the place's
  // position needs.
  int FindFollowerTranslation(TimeValue t, SceneNode* node, Point3& out);

  // Panel.
  void InitPanel(HWND window);
  void UpdateLeaderLabel();
  void UpdateFollowersLabel();
  void SelectFollowersByName();

 private:
  // Redraws the open panel from the block.
  void RefreshPanel();

  // Each node's first entry in the follower list; in memory only.
  FollowerIndex followerIndex;

 public:
  // `frame` without its scale (Matrix3::NoScale), kept for the last frame given: every follower
  // at a time asks for the same leader's frame. The rows decide it, bit for bit.
  const Matrix3& WithoutScale(const Matrix3& frame);

 private:
  Matrix3 unscaledFrom;
  Matrix3 unscaled;
  bool unscaledKept = false;
};

// Module-level state, shared by every formation behavior of the module.
extern ParamBlockDesc2 formationParamBlockDesc;

// Display tables: three circles of 16 points each in the first 48 entries.
constexpr int kShapeRoom = 64;
constexpr int kShapePoints = 48;
constexpr int kCirclePoints = 16;
extern Point3 unitShape[kShapeRoom];
extern Point3 scaledShape[kShapeRoom];
extern Point3 placedShape[kShapeRoom];
extern int shapeBuilt;
// Fills out[0..47] with three circles of `radius` about `centre`, at right
// angles to each other, and marks the shape built.
void BuildShape(const Point3* centre, float radius, Point3* out);

// Panel state.
extern TabHdr* followerPickTable;  // nodes the select-by-name dialog starts with and returns
extern HIMAGELIST pickIcons;       // the select-by-name button's images, made by the first panel
extern ICustButton* pickButton;    // the select-by-name button while a panel is open
// Notification 85 (the host's colours changed): reloads the button's images.
void ReloadPickIcon(void* param, NotifyInfo* info);
