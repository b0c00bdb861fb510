// Super classes of the host's node and object bases.
#include "node.h"

SClass_ID Object::SuperClassIdentifier() { return OBJECT_SUPER_CLASS_ID; }

SClass_ID SceneNode::SuperClassIdentifier() { return NODE_SUPER_CLASS_ID; }
