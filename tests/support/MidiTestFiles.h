// Builders for small Standard MIDI File images used by the host's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace midi_test {

using Bytes = std::vector<uint8_t>;

inline void Be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
  Bytes b = {'M', 'T', 'h', 'd'};
  Be32(b, 6);
  b.insert(b.end(), {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                     uint8_t(division >> 8), uint8_t(division)});
  return b;
}

// A track chunk holding `events` (delta times included) and, unless told not to, an end of track.
inline Bytes Track(std::initializer_list<uint8_t> events, bool endOfTrack = true) {
  Bytes body(events);
  if (endOfTrack) body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  Bytes b = {'M', 'T', 'r', 'k'};
  Be32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

}  // namespace midi_test
