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
  Point3 rows[4];
  for (int k = 0; k < 4; ++k) {
    Interval valid = FOREVER;
    paramBlock->ReadValue(static_cast<ParamID>(kOffsetRowParam0 + k), 0, rows[k], valid, i);
  }
  // The four rows, and the flags recomputed from them.
  return Matrix3(rows[0], rows[1], rows[2], rows[3]);
}

// The row tables may be shorter than the list (a block from elsewhere, or
// tables of unequal length): a follower without all four rows has no offset.
bool FormationBehavior::HasOffset(int i) {
  followerIndex.Update(paramBlock, 0);
  return i >= 0 && i < followerIndex.RowsInAllTables();
}

// The one place that decides which entry gives a node its offset: its first
// entry in the list, found through the index. Per follower and step the index
// answers with one look at the list's length.
int FormationBehavior::OffsetEntryOf(TimeValue t, SceneNode* node) {
  followerIndex.Update(paramBlock, t);
  if (followerIndex.ListCount() == 0) return -1;
  if (followerIndex.RowsInFirstTable() == 0) return -1;
  const int i = followerIndex.FirstEntry(node);
  if (i < 0 || i >= followerIndex.RowsInAllTables()) return -1;
  return i;
}

int FormationBehavior::FindFollowerOffset(TimeValue t, SceneNode* node, Matrix3& out) {
  const int i = OffsetEntryOf(t, node);
  if (i < 0) return 0;
  out = FollowerOffset(i);
  return 1;
}

int FormationBehavior::FindFollowerTranslation(TimeValue t, SceneNode* node, Point3& out) {
  const int i = OffsetEntryOf(t, node);
  if (i < 0) return 0;
  out = followerIndex.Translation(i);
  return 1;
}

void FormationBehavior::RefreshPanel() {
  UpdateFollowersLabel();
  UpdateLeaderLabel();
  if (ClassDesc2* cd = formationParamBlockDesc.ClassDescriptor()) {
    cd->InvalidateUI(&formationParamBlockDesc);
  }
}

void FormationBehavior::StoreRef(int i, ReferenceTarget* target) {
  followerIndex.Invalidate();
  BehaviorCore::StoreRef(i, target);
}

RefResult FormationBehavior::RefChanged(Interval, ReferenceTarget* target, PartID&,
                                        RefMessage message) {
  // Every message may follow a change of the tables (an edit, undo, redo, a
  // load, a deleted node): the index is rebuilt when next needed.
  followerIndex.Invalidate();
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
