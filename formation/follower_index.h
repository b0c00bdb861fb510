// Which entry of the follower list gives a node its offset, in constant time.
// Searching the list for every follower would make a step quadratic in the
// followers; this index answers the same question (a node's first entry) from
// a table built once from the list.
//
// It also keeps each entry's offset translation row, all that a follower's
// steering needs of its offset, so that a step reads nothing of the tables
// but their length.
//
// It is transient: it lives only in memory, is never saved or cloned, and is
// rebuilt (in one pass over the tables) on the first lookup after anything
// may have changed them. The behavior drops it on every message its block
// sends, which every edit, undo, redo and load of the block sends, and
// whenever its block is replaced; each use also checks the list's length.
#pragma once

#include <cstdint>
#include <vector>

#include "host.h"

class FollowerIndex {
 public:
  // The tables may have changed: the next Update rebuilds.
  void Invalidate() { built_ = false; }

  // Brings the index up to date with `block`: when nothing changed, one
  // check of the list's length.
  void Update(ParameterBlock* block, TimeValue t);

  // After Update. The first entry of the follower list that holds `node`, -1
  // when there is none; a null node finds the first emptied entry.
  int FirstEntry(SceneNode* node);
  // After Update: the translation row of entry i's offset, i < RowsInAllTables().
  const Point3& Translation(int i) const { return translations_[i]; }
  // Entries of the follower list; entries that every offset-row table holds;
  // entries of the first one.
  int ListCount() const { return listCount_; }
  int RowsInAllTables() const { return rowsAll_; }
  int RowsInFirstTable() const { return rowsFirst_; }

 private:
  struct Bucket {
    SceneNode* node = nullptr;  // null: free
    int entry = -1;
  };

  void Build(ParameterBlock* block, TimeValue t);

  // The list as built, and each entry's node's first entry: followers are
  // mostly asked for in the list's order, and the entry after the last one
  // asked is then found without a probe of the table.
  std::vector<SceneNode*> nodes_;
  std::vector<int> first_;
  int lastAsked_ = -1;
  std::vector<Point3> translations_;  // by entry, for the entries with all four rows
  std::vector<Bucket> buckets_;       // open addressing, a power of two in size
  int shift_ = 64;                    // 64 - log2 of the size
  int listCount_ = 0;                 // follower entries when built
  int firstEmptied_ = -1;             // first null entry
  int rowsAll_ = 0;
  int rowsFirst_ = 0;
  bool built_ = false;
};
