// The ball pool.
//
// Every ball lives in one fixed global array; `activeCount` says how many of
// them, counted from the front, take part. Nothing is allocated per ball.
// Units are window pixels: origin top-left, x to the right, y downward.
// Velocity is implicit in (x - prevX, y - prevY): position Verlet form.
#pragma once

#include <cstdint>

struct Particle {
  float prevX = 320.0f;
  float prevY = 240.0f;
  float x = 320.0f;
  float y = 240.0f;
  float accelX = 7.0f;  // never written after construction
  float accelY = 9.0f;  // positive is downward
  float radius = 10.0f;
  std::uint8_t red = 0;  // colour: never read by the simulation
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
static_assert(sizeof(Particle) == 32, "Particle is a 32-byte record");

inline constexpr int particleCapacity = 3000;

// The count a run grows to. Growth goes in steps of 10 and stops only when the
// count equals this exactly, so it must be a multiple of 10.
inline constexpr std::int32_t totalCount = 3000;
static_assert(totalCount % 10 == 0 && totalCount <= particleCapacity);

extern Particle particles[particleCapacity];

// Entries 0..activeCount-1 are active; 0 or below means none (the visible run
// starts at -600 to delay the pour).
extern std::int32_t activeCount;

// Spawn state of one ball from two random draws u1 (radius) and u2 (whether it
// enters moving right). Leaves the colour and acceleration alone.
void spawnParticle(Particle& particle, int u1, int u2);

// Gives entries 0..activeCount-1, in index order, their spawn states, drawing
// two values per entry from the random source.
void resetParticles();
