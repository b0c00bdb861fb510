// The follower list and the recorded offsets: capture, lookup, removal, and
// the behavior's answer to its block's change messages.
#include "formation_behavior.h"
#include "host.h"
#include "tracking.h"

void FormationBehavior::CaptureFormation(TimeValue t) {
  RemoveLeaderFromFollowers(t);
  SceneNode* leader = GetLeader(t);
  if (!leader) return;
  Matrix3 leaderInverse = NodeTransformAt(leader, t);
  leaderInverse.NoScale();
  leaderInverse.Invert();

  const int n = FollowerCount();
  for (ParamID id = kOffsetRowParam0; id <= kOffsetRowParam3; ++id) paramBlock->ClearTable(id);
  for (int i = 0; i < n; ++i) {
    SceneNode* node = GetFollower(t, i);
    Matrix3 offset;
    if (node) {
      Matrix3 follower = NodeTransformAt(node, t);
      follower.NoScale();
      offset = follower * leaderInverse;
    } else {
      // Keeps the rows aligned with the list.
      offset.IdentityMatrix();
    }
    AppendOffset(offset);
  }
}

void FormationBehavior::RemoveLeaderFromFollowers(TimeValue t) {
  SceneNode* leader = GetLeader(t);
  for (int i = FollowerCount() - 1; i >= 0; --i) {
    if (GetFollower(t, i) == leader) {
      RemoveFollower(t, i);
      return;
    }
  }
}

void FormationBehavior::RemoveFollower(TimeValue, int i) {
  if (i < 0 || i >= FollowerCount()) return;
  paramBlock->DeleteEntries(kFollowersParam, i, 1);
}

void FormationBehavior::AppendOffset(const Matrix3& m) {
  for (int k = 0; k < 4; ++k) {
    Point3 row = m.GetRow(k);
    paramBlock->AppendEntries(static_cast<ParamID>(kOffsetRowParam0 + k), 1, &row, 1);
  }
}

Matrix3 FormationBehavior::FollowerOffset(int i) {
  Matrix3 m;
  for (int k = 0; k < 4; ++k) {
    Point3 row;
    Interval valid = FOREVER;
    paramBlock->ReadValue(static_cast<ParamID>(kOffsetRowParam0 + k), 0, row, valid, i);
    m.SetRow(k, row);
  }
  m.ValidateFlags();
  return m;
}

// The row tables may be shorter than the list (a block from elsewhere, or
// tables of unequal length): a follower without all four rows has no offset.
bool FormationBehavior::HasOffset(int i) {
  if (i < 0) return false;
  for (ParamID id = kOffsetRowParam0; id <= kOffsetRowParam3; ++id) {
    if (i >= paramBlock->TableCount(id)) return false;
  }
  return true;
}

// The one place that decides which entry gives a node its offset.
int FormationBehavior::OffsetEntryOf(TimeValue t, SceneNode* node) {
  const int n = FollowerCount();
  for (int i = 0; i < n; ++i) {
    if (GetFollower(t, i) == node) return i;
  }
  return -1;
}

int FormationBehavior::FindFollowerOffset(TimeValue t, SceneNode* node, Matrix3& out) {
  if (FollowerCount() == 0) return 0;
  if (OffsetRowCount() == 0) return 0;
  const int i = OffsetEntryOf(t, node);
  if (i < 0 || !HasOffset(i)) return 0;
  out = FollowerOffset(i);
  return 1;
}

void FormationBehavior::RefreshPanel() {
  UpdateFollowersLabel();
  UpdateLeaderLabel();
  if (ClassDesc2* cd = formationParamBlockDesc.ClassDescriptor()) {
    cd->InvalidateUI(&formationParamBlockDesc);
  }
}

RefResult FormationBehavior::RefChanged(Interval, ReferenceTarget* target, PartID&,
                                        RefMessage message) {
  switch (message) {
    case REFMSG_CHANGE:
      RefreshPanel();
      break;
    case REFMSG_NODETAB_ENTRY_DELETED:
      // Followers whose nodes were deleted leave the list and the rows alike.
      if (target == paramBlock && paramBlock->LastChangedParam() == kFollowersParam) {
        for (int i = 0; i < FollowerCount();) {
          SceneNode* node = nullptr;
          Interval valid = FOREVER;
          paramBlock->ReadValue(kFollowersParam, 0, node, valid, i);
          if (node || !paramBlock->DeleteEntries(kFollowersParam, i, 1)) {
            ++i;
            continue;
          }
          for (ParamID id = kOffsetRowParam0; id <= kOffsetRowParam3; ++id) {
            if (i < paramBlock->TableCount(id)) paramBlock->DeleteEntries(id, i, 1);
          }
        }
      }
      RefreshPanel();
      break;
    default:
      break;
  }
  return REF_SUCCEED;
}
