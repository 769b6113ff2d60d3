// One simulation substep over particles[0..activeCount-1]: overlap resolution
// and the container (pass 1, i ascending, each pair once with j > i ascending),
// then integration (pass 2). Reads activeCount once; writes only x, y, prevX
// and prevY. Bit-reproducible: the visible run replays the silent pre-run.
#pragma once

// The substep used by the program.
void stepSimulation();

// The plain exhaustive pair loop. It defines the results: every faster substep
// must match it bit for bit.
void stepSimulationReference();
