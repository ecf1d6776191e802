// The render command: plays a MIDI file through a plug-in, block by block, into a WAV file.
#pragma once

#include <iosfwd>
#include <string>

namespace grumlet::host {

struct RenderOptions {
  std::string plugin;
  std::string midi;
  std::string output;
  double sampleRate = 44100;
  int blockSize = 512;
  double tempo = 120;  // in force until the file's first tempo event
  double tail = 2.0;   // seconds rendered after the file's last event
  bool pcm24 = false;  // 24-bit integer samples instead of 32-bit float
  double gainDb = 0;   // applied to the plug-in's output before it is written
  // Which channel messages (notes, controllers, pitch bend, pressure, programs) are sent: those of
  // channel `channel` (0..15), or of every channel (AllChannels), on channel `channelTo`; those of
  // other channels are left out. AsInFile: every message as the file holds it. System messages
  // always go as they are.
  static constexpr int AsInFile = -1, AllChannels = 16;
  int channel = AsInFile;
  int channelTo = 0;
  std::string chunkIn;  // a file whose bytes the plug-in gets as its state first; empty: none
};

// Longest render accepted: a malformed delta time can stretch a tiny file over days.
constexpr double MaxRenderSeconds = 2 * 3600.0;

// Returns the process exit status: 0 success, 1 failure (reported on `err`).
int RunRender(const RenderOptions& options, std::ostream& out, std::ostream& err);

}  // namespace grumlet::host
