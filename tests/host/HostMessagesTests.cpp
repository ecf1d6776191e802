// What grumlet-host tells a user who gave it something it cannot use: a parameter value outside
// 0..1, an output that cannot hold a WAV file, a state the plug-in refuses, a MIDI file without
// notes, a screenshot into a folder that does not exist. One table, run as a user runs the host.
// What the plug-in has to tell when the host closes it is printed as well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/MidiTestFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFiles.h"

using namespace midi_test;
using grumlet::rtl::test::ReadRaw;
using grumlet::rtl::test::TempDir;
using grumlet::rtl::test::WriteRaw;

namespace {

const std::string BinaryDir = GRUMLET_BINARY_DIR;
const std::string HostExe = BinaryDir + "/grumlet-host";
const std::string Grumlet = BinaryDir + "/Grumlet.so";
const std::string Fixture = BinaryDir + "/tests/fixture_plugin.so";
const std::string FixtureEditor = BinaryDir + "/tests/fixture_editor.so";

// Runs the host with stdout and stderr into one pipe (so /dev/stdout leads to a pipe too).
int RunHost(const std::string& args, std::string& output) {
  output.clear();
  FILE* p = ::popen((HostExe + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string Text(const midi_test::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(HostMessagesTests, EachMistakeIsToldOnceWithItsReason) {
  TempDir dir;
  const std::string notes = dir.File("notes.mid"), noNotes = dir.File("no-notes.mid");
  WriteRaw(notes, Text(Cat({Header(0, 1, 480), Track({0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0})})));
  // A tempo, a controller and a note-on of velocity 0 (a note-off): no note.
  WriteRaw(noNotes, Text(Cat({Header(0, 1, 480), Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xB0,
                                                        7, 100, 0x83, 0x60, 0x90, 60, 0})})));
  WriteRaw(dir.File("short.chunk"), std::string(100, '\x01'));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string args;
    int status;
    std::string message;  // told exactly once
    std::string written;  // a file the command still writes, when not empty
  } cases[] = {
      {"a value above 1", "params " + Grumlet + " --set=79=1.5", 2,
       "error: --set 79=1.5: a parameter's value lies in 0..1", ""},
      {"a value below 0", "params " + Grumlet + " --set=79=-0.5", 2,
       "error: --set 79=-0.5: a parameter's value lies in 0..1", ""},
      {"a WAV file into a pipe", "render " + Fixture + " " + notes + " -o /dev/stdout", 1,
       "error: cannot write \"/dev/stdout\": a WAV file needs a regular file, and this is a pipe", ""},
      // Refused before it is opened: no reader ever comes, and an open would wait for one.
      {"a WAV file into a FIFO", "render " + Fixture + " " + notes + " -o " + dir.File("fifo"), 1,
       "error: cannot write \"" + dir.File("fifo") +
           "\": a WAV file needs a regular file, and this is a pipe",
       ""},
      {"a refused state", "params " + Grumlet + " --chunk-in=" + dir.File("short.chunk"), 1,
       "Different synthesizer data format!", ""},
      {"a MIDI file without notes", "render " + Fixture + " " + noNotes + " -o " + dir.File("silent.wav"), 0,
       "warning: \"" + noNotes + "\" holds no notes (no Note On with a velocity above 0): no note is played",
       dir.File("silent.wav")},
      {"a screenshot into a missing folder",
       "editor " + FixtureEditor + " --seconds=1 --screenshot=" + dir.File("missing/shot.png"), 1,
       "error: cannot write \"" + dir.File("missing/shot.png") + "\": No such file or directory", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string output;
    EXPECT_EQ(RunHost(k.args, output), k.status) << output;
    EXPECT_EQ(Count(output, k.message), 1u) << output;
    if (!k.written.empty()) {
      const std::string wav = ReadRaw(k.written);
      EXPECT_EQ(wav.substr(0, 4), "RIFF");
      EXPECT_EQ(wav.substr(8, 4), "WAVE");
    }
  }
  // The refused state is told by the host once as well.
  std::string output;
  RunHost("params " + Grumlet + " --chunk-in=" + dir.File("short.chunk"), output);
  EXPECT_EQ(Count(output, "the plug-in refused the state"), 1u) << output;
  // A state, written front to back, goes into a pipe as well: /dev/stdout is opened as it is, not
  // through the "pipe:[N]" its link leads to.
  EXPECT_EQ(RunHost("params " + Grumlet + " --chunk-out=/dev/stdout", output), 0) << output;
  EXPECT_EQ(output.find("error"), std::string::npos) << output;
  // Nothing but the files written on purpose is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"fifo", "no-notes.mid", "notes.mid", "short.chunk", "silent.wav"}));
}

// A state request that cannot save the modified patch (the automatic folder cannot be made: its
// parent is a file), and no call after it but the close: the plug-in tells it then, once.
TEST(HostMessagesTests, AFailedSaveIsToldWhenTheInstanceCloses) {
  TempDir dir;
  WriteRaw(dir.File("notadir"), "");
  const testenv::ScopedEnv home("HOME", dir.File("notadir")), xdg("XDG_DATA_HOME", dir.File("notadir"));
  std::string output;
  EXPECT_EQ(RunHost("params " + Grumlet + " --set 79=0.3 --chunk-out=" + dir.File("st.bin"), output), 0)
      << output;
  EXPECT_EQ(Count(output, "The modified patch could not be saved with the project"), 1u) << output;
  EXPECT_EQ(Count(output, "\" cannot be made: "), 1u) << output;  // and why
}
