// The process-wide random generator of the Pascal run-time: a 32-bit linear congruential
// generator RandSeed := RandSeed * 134775813 + 1 (mod 2^32). The state is an atomic stepped by
// compare-and-swap, so the audio thread may draw from it without a lock; concurrent draws each
// get a distinct step of the one sequence.
#pragma once

#include <cstdint>

namespace grumlet::rtl {

// Random(n): an integer in [0, n), the high 32 bits of the new state times n; 0 when n <= 0.
int32_t RandomInt(int32_t range);

// Random: a fraction in [0, 1), the new state taken unsigned times 2^-32.
double RandomFloat();

// The state, for tests and for reproducible runs.
void SetRandomSeed(uint32_t seed);
uint32_t GetRandomSeed();

// Randomize: seeds from the monotonic clock's nanoseconds, unless the environment variable
// GRUMLET_RANDOM_SEED holds a decimal number (digits only, at most 4294967295): then from that, so
// that a test or a render through the plug-in file can repeat itself exactly. Any other value is
// refused with a line on stderr (once for each such value) and the clock seeds.
void Randomize();

}  // namespace grumlet::rtl
