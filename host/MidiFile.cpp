#include "host/MidiFile.h"

#include <algorithm>
#include <iterator>

#include "platform/rtl/Files.h"

namespace grumlet::host {

namespace {

// A MIDI file larger than this is not a MIDI file one would render.
constexpr size_t MaxFileBytes = 256u << 20;

struct RawEvent {
  uint64_t tick;
  int track;
  size_t order;
  bool isTempo;
  uint32_t microsPerQuarter;  // tempo events
  MidiMessage message;        // channel messages
};

// Bounds-checked reader over one chunk.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool AtEnd() const { return m_pos >= m_n; }
  size_t Pos() const { return m_pos; }
  bool Byte(uint8_t& b) {
    if (m_pos >= m_n) return false;
    b = m_p[m_pos++];
    return true;
  }
  bool Peek(uint8_t& b) const {
    if (m_pos >= m_n) return false;
    b = m_p[m_pos];
    return true;
  }
  bool Skip(uint64_t count) {
    if (count > m_n - m_pos) return false;
    m_pos += static_cast<size_t>(count);
    return true;
  }
  const uint8_t* Here() const { return m_p + m_pos; }
  // Variable-length quantity: at most four bytes, 28 bits.
  bool Vlq(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!Byte(b)) return false;
      v = (v << 7) | (b & 0x7Fu);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_pos = 0;
};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

int DataBytesOf(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 2;
  }
}

bool ParseTrack(const uint8_t* p, size_t n, int track, std::vector<RawEvent>& out, uint64_t& endTick,
                std::string& error) {
  Reader r(p, n);
  uint64_t tick = 0;
  uint8_t running = 0;
  std::vector<uint8_t> sysex;  // an open SysEx message, from its F0 on
  uint64_t sysexTick = 0;
  const std::string where = "track " + std::to_string(track + 1) + ": ";
  while (!r.AtEnd()) {
    uint32_t delta;
    if (!r.Vlq(delta)) {
      error = where + "truncated or overlong delta time at byte " + std::to_string(r.Pos());
      return false;
    }
    tick += delta;
    uint8_t status;
    if (!r.Peek(status)) {
      error = where + "event missing after delta time";
      return false;
    }
    if (status & 0x80) {
      r.Byte(status);
    } else if (running != 0) {
      status = running;  // running status: this byte is the first data byte
    } else {
      error = where + "data byte without a status at byte " + std::to_string(r.Pos());
      return false;
    }

    if (status == 0xFF) {
      // Meta events leave running status as it was: files in the wild rely on a note after a
      // track name or a marker taking the status of the note before it.
      uint8_t type;
      uint32_t len;
      if (!r.Byte(type) || !r.Vlq(len) || len > n - r.Pos()) {
        error = where + "truncated meta event";
        return false;
      }
      const uint8_t* d = r.Here();
      r.Skip(len);
      if (type == 0x51 && len == 3) {
        const uint32_t us = (uint32_t(d[0]) << 16) | (uint32_t(d[1]) << 8) | d[2];
        if (us != 0) out.push_back(RawEvent{tick, track, out.size(), true, us, {}});
      } else if (type == 0x2F) {
        break;  // end of track: whatever follows is ignored
      }
    } else if (status == 0xF0 || status == 0xF7) {
      running = 0;  // SysEx cancels running status
      uint32_t len;
      if (!r.Vlq(len) || len > n - r.Pos()) {
        error = where + "truncated SysEx event";
        return false;
      }
      const uint8_t* d = r.Here();
      r.Skip(len);
      // F0 starts a message (its F0 is not among the bytes that follow); a message without
      // its closing F7 goes on in the F7 packets after it. An F7 packet with no message open
      // carries other bytes (an escape) and is not a SysEx message.
      if (status == 0xF0) {
        sysex.assign(1, 0xF0);
        sysexTick = tick;
      } else if (sysex.empty()) {
        continue;
      }
      sysex.insert(sysex.end(), d, d + len);
      if (sysex.size() > 1 && sysex.back() == 0xF7) {
        RawEvent e{sysexTick, track, out.size(), false, 0, {}};
        e.message.tick = sysexTick;
        e.message.sysex = std::move(sysex);
        out.push_back(std::move(e));
        sysex.clear();
      }
    } else if (status >= 0xF0) {
      error = where + "system message " + std::to_string(status) + " is not allowed in a file";
      return false;
    } else {
      running = status;
      RawEvent e{tick, track, out.size(), false, 0, {}};
      e.message.tick = tick;
      e.message.bytes[0] = status;
      e.message.size = static_cast<uint8_t>(1 + DataBytesOf(status));
      for (int i = 1; i < e.message.size; ++i) {
        uint8_t b;
        if (!r.Byte(b)) {
          error = where + "truncated channel message";
          return false;
        }
        if (b & 0x80) {
          error = where + "status byte where a data byte belongs at byte " + std::to_string(r.Pos() - 1);
          return false;
        }
        e.message.bytes[i] = b;
      }
      out.push_back(e);
    }
  }
  endTick = std::max(endTick, tick);
  return true;
}

}  // namespace

double MidiSong::TempoAt(double seconds) const {
  double bpm = tempos.empty() ? 120.0 : tempos.front().bpm;
  for (const TempoChange& t : tempos) {
    if (t.seconds > seconds) break;
    bpm = t.bpm;
  }
  return bpm;
}

bool ParseMidiFile(const uint8_t* data, size_t size, MidiSong& song, std::string& error, double initialBpm) {
  song = MidiSong{};
  if (!(initialBpm > 0 && initialBpm < 100000)) {
    error = "tempo must be a positive number of beats per minute";
    return false;
  }
  if (size < 14 || data[0] != 'M' || data[1] != 'T' || data[2] != 'h' || data[3] != 'd') {
    error = "not a Standard MIDI File (no MThd header)";
    return false;
  }
  const uint32_t headerLen = Be32(data + 4);
  if (headerLen < 6 || headerLen > size - 8) {
    error = "bad MThd header length";
    return false;
  }
  const int format = Be16(data + 8);
  const int declaredTracks = Be16(data + 10);
  const uint16_t division = Be16(data + 12);
  if (format > 1) {
    error = "MIDI file format " + std::to_string(format) + " is not supported (only 0 and 1)";
    return false;
  }
  if (division == 0) {
    error = "bad time division 0";
    return false;
  }
  // Seconds per tick for SMPTE division, else ticks per quarter note.
  double smpteSecondsPerTick = 0;
  if (division & 0x8000) {
    const int fps = -static_cast<int8_t>(division >> 8);
    const int ticksPerFrame = division & 0xFF;
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0) {
      error = "bad SMPTE time division";
      return false;
    }
    const double rate = fps == 29 ? 30000.0 / 1001.0 : fps;
    smpteSecondsPerTick = 1.0 / (rate * ticksPerFrame);
  }

  std::vector<RawEvent> events;
  uint64_t endTick = 0;
  size_t pos = 8 + headerLen;
  int tracks = 0;
  while (pos < size) {
    // Bytes after the last declared track that do not make a whole chunk (padding, a cut-off
    // copy's tail) are left alone, as players do.
    if (tracks >= declaredTracks && (size - pos < 8 || Be32(data + pos + 4) > size - pos - 8)) break;
    if (size - pos < 8) {
      error = "truncated chunk header at byte " + std::to_string(pos);
      return false;
    }
    const uint32_t len = Be32(data + pos + 4);
    if (len > size - pos - 8) {
      error = "chunk at byte " + std::to_string(pos) + " is truncated (" + std::to_string(len) +
              " bytes declared, " + std::to_string(size - pos - 8) + " present)";
      return false;
    }
    if (data[pos] == 'M' && data[pos + 1] == 'T' && data[pos + 2] == 'r' && data[pos + 3] == 'k') {
      if (!ParseTrack(data + pos + 8, len, tracks, events, endTick, error)) return false;
      ++tracks;
    }  // other chunks are skipped, as the format asks
    pos += 8 + static_cast<size_t>(len);
  }
  if (tracks < declaredTracks) {
    error = "file is truncated: " + std::to_string(declaredTracks) + " tracks declared, " +
            std::to_string(tracks) + " found";
    return false;
  }

  // Merge: by tick, then track, then order within the track.
  std::sort(events.begin(), events.end(), [](const RawEvent& a, const RawEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.order < b.order;
  });

  // Walk the merged list, converting ticks to seconds with the tempo in force.
  double secondsPerTick =
      smpteSecondsPerTick > 0 ? smpteSecondsPerTick : 60.0 / (initialBpm * static_cast<double>(division));
  double bpm = initialBpm;
  uint64_t lastTick = 0;
  double seconds = 0;
  song.tempos.push_back(TempoChange{0.0, bpm});
  for (const RawEvent& e : events) {
    seconds += static_cast<double>(e.tick - lastTick) * secondsPerTick;
    lastTick = e.tick;
    if (e.isTempo) {
      bpm = 60000000.0 / e.microsPerQuarter;
      if (smpteSecondsPerTick == 0) secondsPerTick = e.microsPerQuarter / 1e6 / division;
      if (song.tempos.back().seconds == seconds)
        song.tempos.back().bpm = bpm;
      else
        song.tempos.push_back(TempoChange{seconds, bpm});
    } else {
      MidiMessage m = e.message;
      m.seconds = seconds;
      song.messages.push_back(m);
    }
  }
  song.lengthSeconds = seconds + static_cast<double>(endTick - lastTick) * secondsPerTick;
  song.format = format;
  song.tracks = tracks;
  return true;
}

bool ParseMidiFile(const std::vector<uint8_t>& data, MidiSong& song, std::string& error, double initialBpm) {
  return ParseMidiFile(data.data(), data.size(), song, error, initialBpm);
}

bool LoadMidiFile(const std::string& path, MidiSong& song, std::string& error, double initialBpm) {
  std::string data;
  switch (rtl::ReadWholeFile(path, data, error, MaxFileBytes)) {
    case rtl::ReadResult::Ok:
      break;
    case rtl::ReadResult::NotFound:
      error = "cannot open MIDI file \"" + path + "\": " + error;
      return false;
    case rtl::ReadResult::Failed:
      return false;
  }
  if (!ParseMidiFile(reinterpret_cast<const uint8_t*>(data.data()), data.size(), song, error, initialBpm)) {
    error = "\"" + path + "\": " + error;
    return false;
  }
  return true;
}

}  // namespace grumlet::host
