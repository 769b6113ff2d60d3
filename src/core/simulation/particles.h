// The ball pool.
//
// Every ball lives in one fixed global array; `activeCount` says how many of
// them, counted from the front, take part. Nothing is allocated per ball.
// Units are window pixels: origin top-left, x to the right, y downward.
// Velocity is implicit in (x - prevX, y - prevY): position Verlet form.
#pragma once

#include <cstdint>
#include <span>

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

// The world's scale K, fixed once at start-up: everything is K times larger.
// The container is the circle of radius 240 K about (320 K, 240 K), and a run
// grows to 3000 K^2 balls of the same sizes under the same physics.
inline constexpr int maxWorldScale = 4;
struct World {
  int scale = 1;
  float centerX = 320.0f;
  float centerY = 240.0f;
  float containerRadius = 240.0f;
};
extern World world;

// The pool: one allocation of particleCapacity records, made when the scale
// is set, never per ball. At program start the scale is 1 with 3000 balls.
extern Particle* particles;
extern std::int32_t particleCapacity;

// The whole pool, for loops over every record.
inline std::span<Particle> allParticles() { return {particles, static_cast<std::size_t>(particleCapacity)}; }

// The count a run grows to, 3000 K^2. Growth goes in steps of a 300th of it
// and stops only when the count equals this exactly.
extern std::int32_t totalCount;

// Entries 0..activeCount-1 are active; 0 or below means none (the visible run
// starts below 0 to delay the pour).
extern std::int32_t activeCount;

// Sets the scale (1 to maxWorldScale) and makes the pool for it, every record
// at its start values; activeCount becomes totalCount. Call before anything else.
void setWorldScale(int scale);

// Spawn state of one ball from two random draws u1 (radius) and u2 (whether it
// enters moving right). Leaves the colour and acceleration alone.
// Every ball enters at the top centre of the container, (320 K, 2 r).
void spawnParticle(Particle& particle, int u1, int u2);

// Gives entries 0..activeCount-1, in index order, their spawn states, drawing
// two values per entry from the random source.
void resetParticles();
