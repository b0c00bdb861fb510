// Viewport drawing: a viewport hands out its drawing surface, which draws
// polylines in a transform and colour that stay set until changed. Called
// while the host draws helpers, on the host's thread.
#pragma once

#include "geom.h"
#include "hostapi.h"

class HOST_API GraphicsWindow {
 public:
  virtual ~GraphicsWindow();
  virtual void setTransform(const Matrix3& m) = 0;
  // kind 0 is the line colour.
  virtual void setColor(int kind, float r, float g, float b) = 0;
  // `ct` points; per-point colours and per-edge flags may be null.
  virtual void polyline(int ct, Point3* xyz, Point3* rgb, int closed, int* edgeFlags) = 0;
};

class HOST_API ViewExp {
 public:
  virtual ~ViewExp();
  virtual GraphicsWindow* getGW() = 0;
};
