// The arithmetic of one substep, shared by every way of running it.
//
// Each line keeps the exact single/double precision and operand order that the
// replay depends on: float results are rounded where they are stored, and
// "double" steps widen their float inputs first. Do not "simplify" these into
// fused or reordered forms; the build also turns off contraction for this.
#pragma once

#include <cmath>

#include "particles.h"

// Pushes an overlapping pair apart; returns whether they overlapped. a is the
// lower index. b is pushed from a's already-pushed position.
inline bool resolvePair(Particle& a, Particle& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float d2 = dy * dy + dx * dx;
  const float s = a.radius + b.radius;
  if (!(s * s > d2)) return false;  // touching balls are left alone

  // The test is on the squared distance; the stand-in value is a distance.
  const float dist = static_cast<double>(d2) < 0.001 ? 0.001f : static_cast<float>(std::sqrt(static_cast<double>(d2)));
  const float inv = 1.0f / dist;
  const float overlap = s - dist;
  a.x = static_cast<float>(static_cast<double>(a.x) + 0.35 * static_cast<double>(overlap * (dx * inv)));
  a.y = static_cast<float>(static_cast<double>(a.y) + 0.35 * static_cast<double>(overlap * (dy * inv)));
  b.x = static_cast<float>(static_cast<double>(b.x) + 0.35 * static_cast<double>(((b.x - a.x) * inv) * overlap));
  b.y = static_cast<float>(static_cast<double>(b.y) + 0.35 * static_cast<double>(((b.y - a.y) * inv) * overlap));
  return true;
}

// Holds one ball inside the container (radius 240 about (320, 240) at scale
// 1). Only the position moves, so the correction changes the implicit velocity.
inline void holdInContainer(Particle& p) {
  const float ex = p.x - world.centerX;
  const float ey = p.y - world.centerY;
  const float e2 = ey * ey + ex * ex;
  const float lim = world.containerRadius - p.radius;
  if (e2 > lim * lim) {
    const float dist = static_cast<float>(std::sqrt(static_cast<double>(e2)));
    const float inv = 1.0f / dist;
    p.x = ex * inv * lim + world.centerX;
    p.y = ey * inv * lim + world.centerY;
  }
}

// Position Verlet with a limiter on the L1 length of the move.
inline void integrate(Particle& p) {
  const float xo = p.x;
  const float yo = p.y;
  const float nx = ((xo + xo) - p.prevX) + p.accelX * 0.0005f;
  const float ny = ((yo + yo) - p.prevY) + p.accelY * 0.0005f;
  p.x = nx;
  p.y = ny;
  if (std::fabs(nx - xo) + std::fabs(ny - yo) > 5.0f) {
    p.prevX = static_cast<float>(0.9 * static_cast<double>(nx) + 0.1 * static_cast<double>(p.prevX));
    p.prevY = static_cast<float>(0.9 * static_cast<double>(ny) + 0.1 * static_cast<double>(p.prevY));
  } else {
    p.prevX = xo;
    p.prevY = yo;
  }
}
