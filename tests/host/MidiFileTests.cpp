#include <gtest/gtest.h>

#include <algorithm>

#include "host/MidiFile.h"
#include "tests/support/MidiTestFiles.h"

using namespace grumlet::host;
using namespace midi_test;

namespace {

struct Expected {
  double seconds;
  std::vector<uint8_t> bytes;
};

void ExpectMessages(const MidiSong& song, const std::vector<Expected>& expected) {
  ASSERT_EQ(song.messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const MidiMessage& m = song.messages[i];
    EXPECT_NEAR(m.seconds, expected[i].seconds, 1e-9) << "message " << i;
    if (m.size == 0) {  // SysEx
      EXPECT_EQ(m.sysex, expected[i].bytes) << "message " << i;
      continue;
    }
    ASSERT_EQ(m.size, expected[i].bytes.size()) << "message " << i;
    for (size_t k = 0; k < m.size; ++k) EXPECT_EQ(m.bytes[k], expected[i].bytes[k]) << "message " << i;
  }
}

}  // namespace

// Format 0, 480 ticks per quarter at the default 120 bpm: 480 ticks are 0.5 s.
TEST(MidiFileTests, FormatZeroWithRunningStatusSysexAndMeta) {
  const Bytes file =
      Cat({Header(0, 1, 480), Track({0x00, 0xFF, 0x03, 0x04, 'D',  'e',  'm', 'o',  // track name
                                     0x00, 0x90, 60,   100,                         // note on
                                     0x00, 64,   90,                                // running status
                                     0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7,            // SysEx
                                     0x83, 0x60, 0x80, 60,   0,                     // 480 ticks later
                                     0x00, 0xE0, 0x00, 0x50,                        // pitch bend
                                     0x00, 0xC0, 5,                                 // program change
                                     0x00, 0xD0, 40,                                // pressure
                                     0x00, 45})})  // running status, one data byte
      ;
  MidiSong song;
  std::string error;
  ASSERT_TRUE(ParseMidiFile(file, song, error)) << error;
  EXPECT_EQ(song.format, 0);
  EXPECT_EQ(song.tracks, 1);
  ExpectMessages(song, {{0.0, {0x90, 60, 100}},
                        {0.0, {0x90, 64, 90}},
                        {0.0, {0xF0, 0x7E, 0x01, 0xF7}},
                        {0.5, {0x80, 60, 0}},
                        {0.5, {0xE0, 0x00, 0x50}},
                        {0.5, {0xC0, 5}},
                        {0.5, {0xD0, 40}},
                        {0.5, {0xD0, 45}}});
  EXPECT_NEAR(song.lengthSeconds, 0.5, 1e-12);
  EXPECT_EQ(song.TempoAt(0.25), 120.0);
}

// Format 1: a tempo track and a note track, merged; the tempo halves after one beat.
TEST(MidiFileTests, FormatOneMergesTracksAndHonoursTempo) {
  const Bytes file = Cat({Header(1, 2, 96),
                          Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,    // 500000 us: 120 bpm
                                 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}),  // at tick 96: 60 bpm
                          Track({0x00, 0x91, 48, 80,                          // tick 0
                                 0x81, 0x40, 0x81, 48, 0,                     // tick 192
                                 0x00, 0xB1, 7, 100}),
                          // An unknown chunk between tracks is skipped.
                          Bytes{'X', 'x', 'x', 'x', 0, 0, 0, 2, 1, 2}});
  MidiSong song;
  std::string error;
  ASSERT_TRUE(ParseMidiFile(file, song, error)) << error;
  EXPECT_EQ(song.format, 1);
  EXPECT_EQ(song.tracks, 2);
  // Tick 96 is 0.5 s; the next 96 ticks at 60 bpm take 1 s.
  ExpectMessages(song, {{0.0, {0x91, 48, 80}}, {1.5, {0x81, 48, 0}}, {1.5, {0xB1, 7, 100}}});
  ASSERT_EQ(song.tempos.size(), 2u);
  EXPECT_EQ(song.TempoAt(0.4), 120.0);
  EXPECT_EQ(song.TempoAt(0.5), 60.0);
  EXPECT_EQ(song.TempoAt(10.0), 60.0);
}

TEST(MidiFileTests, InitialTempoAndSmpteDivision) {
  const Bytes file = Cat({Header(0, 1, 480), Track({0x83, 0x60, 0x90, 60, 100})});
  MidiSong song;
  std::string error;
  ASSERT_TRUE(ParseMidiFile(file, song, error, 60.0)) << error;
  ExpectMessages(song, {{1.0, {0x90, 60, 100}}});
  EXPECT_EQ(song.TempoAt(0), 60.0);

  // 25 frames per second, 40 ticks per frame: a tick is 1 ms whatever the tempo events say.
  const Bytes smpte =
      Cat({Header(0, 1, 0xE728), Track({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x87, 0x68, 0x90, 60, 1})});
  ASSERT_TRUE(ParseMidiFile(smpte, song, error)) << error;
  ExpectMessages(song, {{1.0, {0x90, 60, 1}}});
}

// Every malformed file is refused with a message naming the fault.
TEST(MidiFileTests, MalformedFilesGiveClearErrors) {
  const Bytes good = Cat({Header(0, 1, 480), Track({0x00, 0x90, 60, 100})});
  struct Case {
    const char* name;
    Bytes file;
    const char* errorPart;
  };
  Bytes truncatedChunk = good;
  truncatedChunk.resize(truncatedChunk.size() - 3);
  Bytes badHeaderLength = good;
  badHeaderLength[7] = 200;
  const Case cases[] = {
      {"empty", {}, "MThd"},
      {"not midi", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "MThd"},
      {"header only, a track declared", Header(0, 1, 480), "1 tracks declared, 0 found"},
      {"bad header length", badHeaderLength, "header length"},
      {"format 2", Cat({Header(2, 1, 480), Track({})}), "format 2"},
      {"division 0", Cat({Header(0, 1, 0), Track({})}), "division"},
      {"bad SMPTE rate", Cat({Header(0, 1, 0xF028), Track({})}), "SMPTE"},
      {"truncated chunk", truncatedChunk, "truncated"},
      {"truncated chunk header",
       Cat({Header(0, 2, 480), Bytes(good.begin() + 14, good.end()), Bytes{'M', 'T', 'r'}}), "chunk header"},
      {"data byte first", Cat({Header(0, 1, 480), Track({0x00, 60, 100})}), "without a status"},
      {"running status after SysEx",
       Cat({Header(0, 1, 480), Track({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x01, 0xF7, 0x00, 61, 100})}),
       "without a status"},
      {"status inside a message", Cat({Header(0, 1, 480), Track({0x00, 0x90, 60, 0x90})}), "status byte"},
      {"message cut at chunk end", Cat({Header(0, 1, 480), Track({0x00, 0x90, 60}, false)}),
       "truncated channel"},
      {"delta cut", Cat({Header(0, 1, 480), Track({0x81}, false)}), "delta"},
      {"overlong delta", Cat({Header(0, 1, 480), Track({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1})}),
       "delta"},
      {"event missing", Cat({Header(0, 1, 480), Track({0x00}, false)}), "missing"},
      {"meta cut", Cat({Header(0, 1, 480), Track({0x00, 0xFF, 0x01, 0x10, 'a'}, false)}), "meta"},
      {"sysex cut", Cat({Header(0, 1, 480), Track({0x00, 0xF0, 0x10, 0x7E}, false)}), "SysEx"},
      {"realtime byte", Cat({Header(0, 1, 480), Track({0x00, 0xF8})}), "not allowed"},
  };
  for (const Case& c : cases) {
    MidiSong song;
    std::string error;
    EXPECT_FALSE(ParseMidiFile(c.file, song, error)) << c.name;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(song.messages.empty()) << c.name;
  }
}

// Files as they are found: running status kept across a meta event, and bytes after the last
// declared track that make no whole chunk (padding, a cut copy's tail).
TEST(MidiFileTests, FilesFromTheWild) {
  const Bytes track = Track({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x06, 0x01, 'A', 0x83, 0x60, 60, 0});
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"running status after a meta event", Cat({Header(0, 1, 480), track})},
      {"a chunk header cut short after the last track",
       Cat({Header(0, 1, 480), track, Bytes{'M', 'T', 'r'}})},
      {"zero padding after the last track", Cat({Header(0, 1, 480), track, Bytes(13, 0)})},
      {"a chunk longer than the file after the last track",
       Cat({Header(0, 1, 480), track, Bytes{'M', 'T', 'r', 'k', 0, 0, 1, 0, 0x00, 0x90}})},
  };
  for (const Case& c : cases) {
    MidiSong song;
    std::string error;
    ASSERT_TRUE(ParseMidiFile(c.file, song, error)) << c.name << ": " << error;
    ExpectMessages(song, {{0.0, {0x90, 60, 100}}, {0.5, {0x90, 60, 0}}});
  }
}

// SysEx messages keep their time and their bytes from F0 to F7; a message split into an F0
// packet and F7 continuations is joined; an F7 escape with no message open is not one.
TEST(MidiFileTests, SysExMessagesKeepTheirTime) {
  const Bytes file = Cat({Header(1, 2, 480), Track({0x00, 0xF7, 0x01, 0xF8}),
                          Track({0x83, 0x60, 0xF0, 0x03, 'Q',  'B',  0xF7,  // at 0.5 s, whole
                                 0x00, 0x90, 60,   100,                     // a note between the packets
                                 0x83, 0x60, 0xF0, 0x02, 0x43, 0x10,        // at 1 s, open
                                 0x10, 0xF7, 0x02, 0x20, 0xF7})});          // closed 16 ticks later
  MidiSong song;
  std::string error;
  ASSERT_TRUE(ParseMidiFile(file, song, error)) << error;
  ExpectMessages(
      song, {{0.5, {0xF0, 'Q', 'B', 0xF7}}, {0.5, {0x90, 60, 100}}, {1.0, {0xF0, 0x43, 0x10, 0x20, 0xF7}}});
}

TEST(MidiFileTests, TrackWithoutEndOfTrackAndDataAfterIt) {
  // A track that just stops is accepted; bytes after an end-of-track are ignored.
  const Bytes file =
      Cat({Header(0, 1, 480), Track({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00, 0xF8, 0xF8}, false)});
  MidiSong song;
  std::string error;
  ASSERT_TRUE(ParseMidiFile(file, song, error)) << error;
  EXPECT_EQ(song.messages.size(), 1u);
  EXPECT_FALSE(LoadMidiFile("/nonexistent/file.mid", song, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// Every prefix of a valid file is either parsed or refused, never read past its end (the
// sanitizer build checks the reads).
TEST(MidiFileTests, EveryTruncationIsHandled) {
  const Bytes file =
      Cat({Header(1, 2, 96), Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xF0, 0x02, 0x01, 0xF7}),
           Track({0x00, 0x91, 48, 80, 0x81, 0x40, 48, 0, 0x00, 0xE1, 0, 64})});
  for (size_t n = 0; n < file.size(); ++n) {
    const Bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
    MidiSong song;
    std::string error;
    EXPECT_FALSE(ParseMidiFile(prefix, song, error)) << n;
    EXPECT_FALSE(error.empty()) << n;
  }
}

// The bundled demo: about 8 s on channel 1, with chords, held notes and a pitch bend.
TEST(MidiFileTests, BundledDemoFile) {
  MidiSong song;
  std::string error;
  const std::string data = GRUMLET_TEST_DATA;  // <source>/tests/data
  const std::string demo = data.substr(0, data.rfind("/tests/data")) + "/examples/demo.mid";
  ASSERT_TRUE(LoadMidiFile(demo, song, error)) << error;
  EXPECT_GT(song.lengthSeconds, 7.5);
  EXPECT_LT(song.lengthSeconds, 9.5);
  int bends = 0, maxHeld = 0, held = 0;
  for (const MidiMessage& m : song.messages) {
    EXPECT_EQ(m.bytes[0] & 0x0F, 0) << "channel 1 only";
    const int kind = m.bytes[0] & 0xF0;
    if (kind == 0xE0) ++bends;
    if (kind == 0x90 && m.bytes[2] > 0) maxHeld = std::max(maxHeld, ++held);
    if (kind == 0x80 || (kind == 0x90 && m.bytes[2] == 0)) --held;
  }
  EXPECT_EQ(held, 0) << "every note ends";
  EXPECT_GT(bends, 4);
  EXPECT_GE(maxHeld, 4) << "chords with a bass note";
}

// Random bodies behind a valid header: refused or parsed, never read out of bounds (checked by
// the sanitizer build), and every parsed message is a complete channel message.
TEST(MidiFileTests, RandomTrackBytes) {
  uint32_t seed = 1;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    // Bytes drawn mostly from those a track is made of, so that some bodies parse.
    static const uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x90, 0x80, 0xE0, 0xC0, 0x3C, 0x40, 0x7F,
                                       0xFF, 0x2F, 0x51, 0x03, 0xF0, 0xF7, 0x01, 0x81, 0xF8};
    Bytes body((next() >> 24) % 64);
    for (uint8_t& b : body) {
      const uint32_t r = next() >> 16;
      b = (r & 1) ? alphabet[(r >> 1) % sizeof alphabet] : static_cast<uint8_t>(r >> 8);
    }
    Bytes file = Header(1, 1, 96);
    file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(body.size())});
    file.insert(file.end(), body.begin(), body.end());
    MidiSong song;
    std::string error;
    if (!ParseMidiFile(file, song, error)) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++parsed;
    for (const MidiMessage& m : song.messages) {
      ASSERT_GE(m.bytes[0], 0x80);
      ASSERT_LT(m.bytes[0], 0xF0);
      ASSERT_TRUE(m.size == 2 || m.size == 3);
    }
  }
  EXPECT_GT(parsed, 0);
}
