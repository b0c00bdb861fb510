// Viewport bases and the recording viewport.
#include "viewport.h"

#include <utility>

#include "hostsim/core/viewport_recorder.h"

// Records drawing calls in ops in call order; Clear empties the list but keeps the polylines'
// point buffers in spare_ for later polylines to reuse.
GraphicsWindow::~GraphicsWindow() = default;

ViewExp::~ViewExp() = default;

namespace hostsim {

void RecordingViewport::setTransform(const Matrix3& m) {
  DrawOp op{};
  op.kind = DrawOp::kSetTransform;
  op.transform = m;
  ops.push_back(std::move(op));
}

void RecordingViewport::setColor(int kind, float r, float g, float b) {
  DrawOp op{};
  op.kind = DrawOp::kSetColor;
  op.colorKind = kind;
  op.colour = Point3(r, g, b);
  ops.push_back(std::move(op));
}

void RecordingViewport::polyline(int ct, Point3* xyz, Point3* rgb, int closed, int* edgeFlags) {
  DrawOp op{};
  op.kind = DrawOp::kPolyline;
  // A spare buffer arrives empty but with its capacity, so a null xyz or a ct of 0 still records
  // no points.
  if (!spare_.empty()) {
    op.points = std::move(spare_.back());
    spare_.pop_back();
  }
  if (xyz && ct > 0) op.points.assign(xyz, xyz + ct);
  op.closed = closed;
  // Only whether colours and edge flags were passed is kept, not their values.
  op.hasPointColours = rgb != nullptr;
  op.hasEdgeFlags = edgeFlags != nullptr;
  ops.push_back(std::move(op));
}

void RecordingViewport::Clear() {
  for (DrawOp& op : ops) {
    if (op.points.capacity() == 0) continue;
    op.points.clear();
    // Must happen before ops.clear(), which would free the buffer with its op.
    spare_.push_back(std::move(op.points));
  }
  ops.clear();
}

}  // namespace hostsim
