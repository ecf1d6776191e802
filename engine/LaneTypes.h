// LaneTypes: the engine's lane vectors. Lane n of a module field is instance n+1 of that module
// (oscillator, filter, LFO, envelope); an array of lane vectors adds a partial, stage or
// modulation-group index. Plain 16-byte aligned structs, so records holding them stay trivially
// copyable and a field can be addressed by its byte offset.
#pragma once

#include <cstdint>

namespace grumlet::engine {

struct alignas(16) QSingle {
  float v[4];
  float& operator[](int i) { return v[i]; }
  const float& operator[](int i) const { return v[i]; }
};
struct alignas(16) QInteger {
  int32_t v[4];
  int32_t& operator[](int i) { return v[i]; }
  const int32_t& operator[](int i) const { return v[i]; }
};
struct alignas(16) QWord {
  uint32_t v[4];
  uint32_t& operator[](int i) { return v[i]; }
  const uint32_t& operator[](int i) const { return v[i]; }
};
// Table references are 32-bit element offsets into the process-wide table arena, so a lane of
// "pointers" is a lane of offsets: element i of reference r is Arena[r + i].
using QPointer = QWord;

static_assert(sizeof(QSingle) == 16 && sizeof(QInteger) == 16 && sizeof(QWord) == 16);

// A lane flag: all bits set (true) or clear (false), applied bitwise.
constexpr uint32_t LaneTrue = 0xFFFFFFFFu;

// The same value in all four lanes.
inline void Fill(QSingle& q, float x) { q = {{x, x, x, x}}; }
inline void Fill(QWord& q, uint32_t x) { q = {{x, x, x, x}}; }
inline void Fill(QInteger& q, int32_t x) { q = {{x, x, x, x}}; }

}  // namespace grumlet::engine
