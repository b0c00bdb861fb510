// The behavior classes the stand-in knows beyond the host's interfaces, one row each: which
// parameter names the node a behavior follows, the tables it keeps, how the outputs measure and
// colour its agents, and what the warnings tell a user to do. Everything in the stand-in that
// treats a class by what it is reads its row; a changed identifier or another behavior is one
// row in known_behaviors.cpp.
#pragma once

#include <span>
#include <string_view>

#include "classid.h"
#include "paramblock.h"

namespace hostsim {

// How the outputs measure an agent that uses a behavior.
enum class DistanceKind {
  kNone,    // not measured
  kPlace,   // a follower, to its place about the node it follows
  kTarget,  // a pursuer, to the node it follows
};

// "place" or "target", as the distances CSV and the viewer page spell them; "" for kNone.
const char* DistanceKindName(DistanceKind kind);

// A parameter a class does not have.
constexpr ParamID kNoParam = -1;

// What a warning says when a behavior is set up so that its agents cannot steer: what the
// agents do then, and what the user does about it.
struct SetupHints {
  const char* noFollowed;  // no node to follow: "stand still: open its panel and ..."
  const char* notListed;   // users that are not among its followers (kPlace only)
  const char* noPlace;     // followers without a recorded place (kPlace only)
  // kTarget only: its own agent is the node it follows ("so \"hunter\" ..."), and agents that
  // stand on the node it follows at the run's first frame ("so they ...").
  const char* ownAgent;
  const char* onFollowed;
};

struct KnownBehavior {
  const char* name;       // what the outputs call the class, "formation"
  const char* className;  // internal class name, as scene files give it
  Class_ID classId;
  // The node parameter naming the node followed, and what that node is to the behavior
  // ("leader", as in "leader of wedge").
  ParamID followedParam;
  const char* role;
  // The tables of a behavior measured by place: its followers (nodes; entry i is follower i)
  // and the first of four tables of rows (Point3; table k holds row k of follower i's offset
  // from the followed node at entry i). kNoParam in a class that keeps neither.
  ParamID followersTable;
  ParamID offsetRowsTable;
  DistanceKind distance;
  // Base hues of its colours, degrees: the picture's, and the viewer page's, which shades the
  // agents differently on its canvas.
  int pictureHue;
  int pageHue;
  // Its own fields start with the tracking record, laid out as tracking_record.h says.
  bool recordFirst;
  SetupHints hints;
};

// The hues of a class that has no row.
constexpr int kOtherPictureHue = 125;
constexpr int kOtherPageHue = 125;

std::span<const KnownBehavior> KnownBehaviors();
// The row of a class, by internal class name or by class identifier; null for one not known.
const KnownBehavior* FindKnownBehavior(std::string_view className);
const KnownBehavior* FindKnownBehavior(const Class_ID& classId);
// What the outputs call a class: its row's name, or the class name itself for one not known.
std::string_view BehaviorKindName(std::string_view className);

}  // namespace hostsim
