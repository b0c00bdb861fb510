// The rows of the behavior classes the stand-in knows.
#include "hostsim/sim/known_behaviors.h"

namespace hostsim {

namespace {

// Lookups hand out pointers into this table, so a row must stay in static storage. They take the
// first match, so each row needs its own class name and class identifier. A table the class does
// not have is kNoParam, and a hint that cannot apply is an empty string.
constexpr KnownBehavior kKnown[] = {
    {
        .name = "formation",
        .className = "FormationBehavior",
        .classId = Class_ID(0x3bb825fb, 0x5b0d64fa),
        .followedParam = 1,
        .role = "leader",
        .followersTable = 2,
        .offsetRowsTable = 4,
        .distance = DistanceKind::kPlace,
        .pictureHue = 205,
        .pageHue = 212,
        .recordFirst = true,
        .hints =
            {
                .noFollowed = "stand still: open its panel and pick the leader (control 1010)",
                .notListed = "stand still: choose all of its followers at once with select by "
                             "name (control 1003; a select by name or a follower pick, control "
                             "1004, replaces the list), then press Record (1009)",
                .noPlace = "stand still: press Record (1009) after choosing the followers",
                .ownAgent = "",
                .onFollowed = "",
            },
    },
    {
        .name = "pursuit",
        .className = "PursuitBehavior",
        .classId = Class_ID(0x640373e9, 0x380c6813),
        .followedParam = 2,
        .role = "target",
        .followersTable = kNoParam,
        .offsetRowsTable = kNoParam,
        .distance = DistanceKind::kTarget,
        .pictureHue = 18,
        .pageHue = 22,
        .recordFirst = true,
        .hints =
            {
                .noFollowed = "do not steer: set \"target\" in its params, or pick one on its "
                              "panel (control 1004)",
                .notListed = "",
                .noPlace = "",
                .ownAgent = "has no target to close on and does not steer: set \"target\" in its "
                            "params to another node, or pick one on its panel (control 1004)",
                .onFollowed = "have no target to close on until it moves off them: start them "
                              "apart (the nodes' \"position\" or \"keys\")",
            },
    },
};

// A behavior measured by place keeps its followers and their offsets.
constexpr bool PlacesHaveTables() {
  // The formation row is measured by place and passes with tables 2 and 4. The pursuit row is
  // measured by target, so its two kNoParam entries are not looked at.
  for (const KnownBehavior& k : kKnown)
    if (k.distance == DistanceKind::kPlace &&
        (k.followersTable == kNoParam || k.offsetRowsTable == kNoParam))
      return false;
  return true;
}
// Checked while compiling: a new kPlace row that lacks either table stops the build rather than
// failing in a run.
static_assert(PlacesHaveTables());

}  // namespace

// The result is never null: kNone, or a value outside the enumeration, leaves the switch and gives
// the empty string.
const char* DistanceKindName(DistanceKind kind) {
  switch (kind) {
    case DistanceKind::kPlace:
      return "place";
    case DistanceKind::kTarget:
      return "target";
    case DistanceKind::kNone:
      break;
  }
  return "";
}

// The view stays valid for the whole program, since it covers the static table itself.
std::span<const KnownBehavior> KnownBehaviors() { return kKnown; }

// Compares the full class name, case included: "FormationBehavior" finds its row, while the short
// name "formation" gives null.
const KnownBehavior* FindKnownBehavior(std::string_view className) {
  for (const KnownBehavior& k : kKnown)
    if (className == k.className) return &k;
  return nullptr;
}

// The same search by identifier, so the result does not depend on how the class spells its name;
// null for a class without a row.
const KnownBehavior* FindKnownBehavior(const Class_ID& classId) {
  for (const KnownBehavior& k : kKnown)
    if (classId == k.classId) return &k;
  return nullptr;
}

// "PursuitBehavior" gives "pursuit", which lives as long as the program. An unknown class gets its
// own argument back, so that view lasts only as long as the caller's string.
std::string_view BehaviorKindName(std::string_view className) {
  const KnownBehavior* k = FindKnownBehavior(className);
  return k ? std::string_view(k->name) : className;
}

}  // namespace hostsim
