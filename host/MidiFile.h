// Standard MIDI File reader (formats 0 and 1): every track merged into one time-ordered list of
// channel and SysEx messages with their times in seconds, tempo changes honoured. Other meta
// events are skipped. Malformed or truncated files give a clear error, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace grumlet::host {

struct MidiMessage {
  double seconds = 0;  // from the start of the file
  uint64_t tick = 0;
  uint8_t bytes[3] = {};
  uint8_t size = 0;            // 2 or 3; 0 for a SysEx message
  std::vector<uint8_t> sysex;  // a SysEx message from its F0 to its F7
};

struct TempoChange {
  double seconds = 0;
  double bpm = 120;
};

struct MidiSong {
  int format = 0;
  int tracks = 0;
  std::vector<MidiMessage> messages;  // in time order; equal times keep track, then file order
  std::vector<TempoChange> tempos;    // the tempo in force from each time on; starts at time 0
  double lengthSeconds = 0;           // time of the last event of any kind (end of track included)

  // The tempo in force at `seconds`.
  double TempoAt(double seconds) const;
};

// Parses a file image. `initialBpm` is the tempo before the first tempo event (the file format's
// default is 120). Returns false with a message on malformed input.
bool ParseMidiFile(const uint8_t* data, size_t size, MidiSong& song, std::string& error,
                   double initialBpm = 120.0);
bool ParseMidiFile(const std::vector<uint8_t>& data, MidiSong& song, std::string& error,
                   double initialBpm = 120.0);
bool LoadMidiFile(const std::string& path, MidiSong& song, std::string& error, double initialBpm = 120.0);

}  // namespace grumlet::host
