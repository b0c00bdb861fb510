// Viewport drawing: a viewport hands out its drawing surface, which draws
// polylines in a transform and colour that stay set until changed. Called
// while the host draws helpers, on the host's thread.
#pragma once

#include "geom.h"
#include "hostapi.h"

class HOST_API GraphicsWindow {
 public:
  // host only, at deletion of its viewport, which owns it
  virtual ~GraphicsWindow();
  // plug-in -> host, inside DrawHelpers; the window copies `m`
  virtual void setTransform(const Matrix3& m) = 0;
  // kind 0 is the line colour.
  // plug-in -> host, inside DrawHelpers [Limit: r, g, b in 0..1]
  virtual void setColor(int kind, float r, float g, float b) = 0;
  // `ct` points; per-point colours and per-edge flags may be null.
  // plug-in -> host, inside DrawHelpers; the window copies what it draws, the arrays stay the
  // caller's [Limit: ct >= 0]
  virtual void polyline(int ct, Point3* xyz, Point3* rgb, int closed, int* edgeFlags) = 0;
};

class HOST_API ViewExp {
 public:
  // host only, at deletion; the host owns its viewports
  virtual ~ViewExp();
  // plug-in -> host, inside DrawHelpers; the viewport owns the window, valid for that call
  virtual GraphicsWindow* getGW() = 0;
};
