// The follower index: a node's first entry in the follower list, from an
// open-addressing table over the node pointers, rebuilt in one pass.
#include "follower_index.h"

#include <algorithm>

#include "formation_behavior.h"

namespace {

SceneNode* EntryAt(ParameterBlock* block, TimeValue t, int i) {
  SceneNode* node = nullptr;
  Interval valid = FOREVER;
  block->ReadValue(kFollowersParam, t, node, valid, i);
  return node;
}

}  // namespace

int FollowerIndex::Find(SceneNode* node) const {
  if (!node) return firstEmptied_;
  const std::size_t mask = buckets_.size() - 1;
  // Fibonacci hashing: the top bits of the product spread aligned pointers.
  std::size_t b = static_cast<std::size_t>(
      (reinterpret_cast<std::uintptr_t>(node) * UINT64_C(0x9E3779B97F4A7C15)) >> shift_);
  while (buckets_[b].node) {
    if (buckets_[b].node == node) return buckets_[b].entry;
    b = (b + 1) & mask;
  }
  return -1;
}

void FollowerIndex::Build(ParameterBlock* block, TimeValue t) {
  const int n = std::max(block->TableCount(kFollowersParam), 0);
  // At most half full, so that a probe ends soon.
  int bits = 4;
  while ((std::size_t{1} << bits) < 2 * static_cast<std::size_t>(n)) ++bits;
  buckets_.assign(std::size_t{1} << bits, Bucket{});
  shift_ = 64 - bits;
  const std::size_t mask = buckets_.size() - 1;
  firstEmptied_ = -1;
  for (int i = 0; i < n; ++i) {
    SceneNode* node = EntryAt(block, t, i);
    if (!node) {
      if (firstEmptied_ < 0) firstEmptied_ = i;
      continue;
    }
    std::size_t b = static_cast<std::size_t>(
        (reinterpret_cast<std::uintptr_t>(node) * UINT64_C(0x9E3779B97F4A7C15)) >> shift_);
    while (buckets_[b].node && buckets_[b].node != node) b = (b + 1) & mask;
    // A node listed again keeps its first entry.
    if (!buckets_[b].node) buckets_[b] = Bucket{node, i};
  }
  listCount_ = n;
  rowsFirst_ = block->TableCount(kOffsetRowParam0);
  rowsAll_ = rowsFirst_;
  for (ParamID id = static_cast<ParamID>(kOffsetRowParam0 + 1); id <= kOffsetRowParam3; ++id) {
    rowsAll_ = std::min(rowsAll_, block->TableCount(id));
  }
  built_ = true;
}

void FollowerIndex::Update(ParameterBlock* block, TimeValue t) {
  if (!built_ || block->TableCount(kFollowersParam) != listCount_) Build(block, t);
}

int FollowerIndex::FirstEntry(ParameterBlock* block, TimeValue t, SceneNode* node) {
  int entry = Find(node);
  // An entry that no longer holds the node means the list changed unseen.
  if (entry >= 0 && EntryAt(block, t, entry) != node) {
    Build(block, t);
    entry = Find(node);
  }
  return entry;
}
