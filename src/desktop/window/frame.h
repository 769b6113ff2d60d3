// One visible frame: drawing, pacing and the report.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "particles.h"
#include "prerun.h"

// The window's title begins so: "pourtrait — seed 42", with a picture given
// "pourtrait — audrey.jpg — seed 42".
inline constexpr char windowTitle[] = "pourtrait";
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

// Every active ball as a filled square in its colour, later balls over
// earlier ones: all of them in one batch of triangles.
void drawBalls(SDL_Renderer* renderer);

// The same squares one SDL_RenderFillRect at a time: the plain way, which
// drawBalls matches pixel for pixel (and is far slower with many balls).
void drawBallsOneByOne(SDL_Renderer* renderer);

// Clears to dark grey, draws the container outline in grey and then the
// balls (drawBalls); the caller presents. The window, saved frames, --output
// and --record all draw through this.
void drawFrame(SDL_Renderer* renderer);
