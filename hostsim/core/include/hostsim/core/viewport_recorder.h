// A viewport that records what it is asked to draw.
#pragma once

#include <vector>

#include "hostsim/core/api.h"
#include "viewport.h"

namespace hostsim {

struct DrawOp {
  enum Kind { kSetTransform, kSetColor, kPolyline } kind;
  Matrix3 transform;
  int colorKind = 0;
  Point3 colour;
  std::vector<Point3> points;
  int closed = 0;
  bool hasPointColours = false, hasEdgeFlags = false;
};

class HOSTSIM_CORE_API RecordingViewport : public ViewExp, public GraphicsWindow {
 public:
  GraphicsWindow* getGW() override { return this; }
  void setTransform(const Matrix3& m) override;
  void setColor(int kind, float r, float g, float b) override;
  void polyline(int ct, Point3* xyz, Point3* rgb, int closed, int* edgeFlags) override;
  // Drop what was recorded but keep the room, so that steady drawing allocates nothing.
  void Clear();
  std::vector<DrawOp> ops;

 private:
  // Point lists of cleared polylines, reused by the next ones.
  std::vector<std::vector<Point3>> spare_;
};

}  // namespace hostsim
