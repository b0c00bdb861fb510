// Scene nodes and the objects they carry. A node is a reference target:
// whatever refers to it (a parameter block's node parameters, for example)
// is told when it is deleted.
#pragma once

#include "geom.h"
#include "refs.h"

// The thing a node shows: geometry, an agent, a helper.
class HOST_API Object : public ReferenceTarget {
 public:
  // either side, any time
  SClass_ID SuperClassIdentifier() override;
};

class HOST_API SceneNode : public ReferenceTarget {
 public:
  // either side, any time
  SClass_ID SuperClassIdentifier() override;
  // The node's name; valid as long as the node and its name are unchanged.
  // plug-in -> host, any time (while editing for labels); the node owns the text
  virtual const char* NameOfNode() = 0;
  // The node's object; never null for a node of the scene.
  // plug-in -> host, any time (per agent during a step); the node owns its object
  virtual Object* ObjectOfNode() = 0;
  // The node's world transform at t; narrows `valid` when given.
  // plug-in -> host, any time (during a step, while editing); `valid` stays the caller's
  virtual Matrix3 NodeWorldTransform(TimeValue t, Interval* valid = nullptr) = 0;
};
