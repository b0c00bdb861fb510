// The follower index: a node's first entry in the follower list, from an
// open-addressing table over the node pointers, rebuilt in one pass over the
// tables.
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

// Fibonacci hashing: the top bits of the product spread aligned pointers.
std::size_t Hash(SceneNode* node, int shift) {
  return static_cast<std::size_t>(
      (reinterpret_cast<std::uintptr_t>(node) * UINT64_C(0x9E3779B97F4A7C15)) >> shift);
}

}  // namespace

int FollowerIndex::FirstEntry(SceneNode* node) {
  if (!node) return firstEmptied_;
  const int next = lastAsked_ + 1;
  if (next < listCount_ && nodes_[next] == node) {
    lastAsked_ = next;
    return first_[next];
  }
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t b = Hash(node, shift_); buckets_[b].node; b = (b + 1) & mask) {
    if (buckets_[b].node == node) {
      lastAsked_ = buckets_[b].entry;
      return buckets_[b].entry;
    }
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
  nodes_.resize(static_cast<std::size_t>(n));
  first_.resize(static_cast<std::size_t>(n));
  firstEmptied_ = -1;
  for (int i = 0; i < n; ++i) {
    SceneNode* node = EntryAt(block, t, i);
    nodes_[i] = node;
    if (!node) {
      if (firstEmptied_ < 0) firstEmptied_ = i;
      first_[i] = firstEmptied_;
      continue;
    }
    std::size_t b = Hash(node, shift_);
    while (buckets_[b].node && buckets_[b].node != node) b = (b + 1) & mask;
    // A node listed again keeps its first entry.
    if (!buckets_[b].node) buckets_[b] = Bucket{node, i};
    first_[i] = buckets_[b].entry;
  }
  listCount_ = n;
  lastAsked_ = -1;
  rowsFirst_ = block->TableCount(kOffsetRowParam0);
  rowsAll_ = rowsFirst_;
  for (ParamID id = static_cast<ParamID>(kOffsetRowParam0 + 1); id <= kOffsetRowParam3; ++id) {
    rowsAll_ = std::min(rowsAll_, block->TableCount(id));
  }
  rowsAll_ = std::max(rowsAll_, 0);
  // The translation rows, as FollowerOffset reads them (at time 0).
  translations_.resize(static_cast<std::size_t>(rowsAll_));
  for (int i = 0; i < rowsAll_; ++i) {
    Interval valid = FOREVER;
    translations_[i] = Point3();
    block->ReadValue(kOffsetRowParam3, 0, translations_[i], valid, i);
  }
  built_ = true;
}

void FollowerIndex::Update(ParameterBlock* block, TimeValue t) {
  if (!built_ || block->TableCount(kFollowersParam) != listCount_) Build(block, t);
}
