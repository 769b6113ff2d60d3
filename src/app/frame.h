// One visible frame: drawing, pacing and the report.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "particles.h"

inline constexpr int windowWidth = 640;
inline constexpr int windowHeight = 480;
inline constexpr char windowTitle[] = "window title holdertext";
inline constexpr int frameBudgetMs = 33;
inline constexpr int reportEvery = 15;

// The square a ball is drawn as: side two radii about its centre, truncated
// toward zero after single-precision arithmetic.
SDL_Rect ballRect(const Particle& p);

// Milliseconds to sleep after a frame whose work took `elapsedMs`.
int frameDelay(int elapsedMs);

// "FPS: <1000 / (elapsed + 1)>\n NUM:<count>\n": the rate the frame's work
// would allow, and the ball count.
std::string frameReport(int elapsedMs, std::int32_t count);

// Clears to dark grey, draws the container outline in grey and then every
// active ball as a filled square in its colour, and presents.
void drawFrame(SDL_Renderer* renderer);
