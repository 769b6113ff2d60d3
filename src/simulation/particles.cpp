#include "particles.h"

#include "random.h"

Particle particles[particleCapacity];
std::int32_t activeCount = totalCount;

void spawnParticle(Particle& particle, int u1, int u2) {
  particle.x = 320.0f;
  // 3.0518509e-05f is the float nearest 1/32767; the sum is taken in double.
  const float f = static_cast<float>(u1) * 3.0518509e-05f * 4.0f;
  particle.radius = static_cast<float>(static_cast<double>(f) + 1.9);
  particle.y = particle.radius + particle.radius;
  particle.prevY = particle.y;
  particle.prevX = (static_cast<float>(u2 % 2) + particle.x) - 1.0f;
}

void resetParticles() {
  for (std::int32_t i = 0; i < activeCount; ++i) {
    // Two separate statements: the radius draw must come first.
    const int u1 = nextRandom();
    const int u2 = nextRandom();
    spawnParticle(particles[i], u1, u2);
  }
}
