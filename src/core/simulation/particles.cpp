#include "particles.h"

#include "random.h"


#include <memory>

namespace {

constexpr std::int32_t ballsAtScaleOne = 3000;

// The one allocation of the pool; static initialisation makes the scale-1 pool.
std::unique_ptr<Particle[]> pool(new Particle[ballsAtScaleOne]);

}  // namespace

World world;
Particle* particles = pool.get();
std::int32_t particleCapacity = ballsAtScaleOne;
std::int32_t totalCount = ballsAtScaleOne;
std::int32_t activeCount = ballsAtScaleOne;

void setWorldScale(int scale) {
  const float k = static_cast<float>(scale);
  world = {scale, 320.0f * k, 240.0f * k, 240.0f * k};
  const std::int32_t capacity = ballsAtScaleOne * scale * scale;
  if (capacity != particleCapacity) {
    pool.reset(new Particle[capacity]);
    particles = pool.get();
    particleCapacity = capacity;
  }
  totalCount = capacity;
  activeCount = totalCount;
}

void spawnParticle(Particle& particle, int u1, int u2) {
  particle.x = world.centerX;  // the top centre of the container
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
