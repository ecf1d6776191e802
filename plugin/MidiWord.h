// MidiWord: a MIDI message of up to four bytes packed into one 32-bit word, first byte lowest, as
// the muted instance's queue and the events kept for the next block hold it.
#pragma once

#include <cstdint>

namespace grumlet::plugin {

inline uint32_t PackMidi(const uint8_t m[4]) {
  return uint32_t(m[0]) | (uint32_t(m[1]) << 8) | (uint32_t(m[2]) << 16) | (uint32_t(m[3]) << 24);
}

inline void UnpackMidi(uint32_t s, uint8_t m[4]) {
  m[0] = uint8_t(s);
  m[1] = uint8_t(s >> 8);
  m[2] = uint8_t(s >> 16);
  m[3] = uint8_t(s >> 24);
}

}  // namespace grumlet::plugin
