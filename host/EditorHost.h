// The editor command: opens a plug-in's editor as a host does. The host makes a top-level X window
// of the editor's rectangle, hands its id to effEditOpen, calls effEditIdle about 30 times a
// second, forwards the key presses and releases that arrive in its window through
// effEditKeyDown/effEditKeyUp, can take a screenshot of the window (PNG), and closes the editor
// with effEditClose when the time is up or the window is closed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "host/OutputFile.h"
#include "host/PluginLoader.h"

namespace grumlet::host {

struct EditorOptions {
  std::string plugin;
  double seconds = 0;        // 0: until the window is closed
  std::string screenshot;    // PNG written just before the editor closes; empty: none
  bool printParams = false;  // every parameter's index, name, value and display after the close
};

// A plug-in key as effEditKeyDown/effEditKeyUp carry it: index = character, value = virtual key,
// opt = modifier bits.
struct ForwardedKey {
  int32_t character = 0;
  int32_t virt = 0;
  int32_t modifiers = 0;
};
// The forwarded form of an X keysym with the X modifier state; false for keys a plug-in is not
// told about.
bool KeyForKeysym(uint32_t keysym, uint16_t xState, ForwardedKey& key);

class EditorSession {
 public:
  // Asks the plug-in for its rectangle, makes the window at (x, y) on the screen and opens the
  // editor in it. Null with a message when there is no X server, no editor, or the plug-in
  // refuses to open it.
  static std::unique_ptr<EditorSession> Open(PluginInstance& plugin, int x, int y, std::string& error);
  ~EditorSession();  // effEditClose, then the window goes
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // Handles what arrived in the window (keys forwarded, a close request) and calls effEditIdle
  // once. Answers false once the window was closed or destroyed.
  bool Step();
  // Runs Step about 30 times a second for `seconds` (0: until the window is closed).
  void Run(double seconds);

  uint32_t WindowId() const { return m_window; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int KeysForwarded() const { return m_keysForwarded; }
  int KeysUsed() const { return m_keysUsed; }  // of the key presses, those the plug-in took
  void Raise();                                // to the top of the stacking order
  // Destroys the host's window while the editor is still open, as a host that tears down its
  // window before effEditClose does; the close follows when the session goes.
  void DestroyHostWindow();
  // How many windows the host's window holds (the plug-in's editor window, once open), or -1
  // when the window is gone.
  int ChildWindows();

  // Writes the window's contents as the server shows them (the plug-in's window inside it
  // included) to a PNG file, as an OutputFile writes (complete or not at all); an error gives
  // the system's reason.
  bool Screenshot(const std::string& path, std::string& error);
  bool Screenshot(OutputFile& file, std::string& error);
  // The colour of one window pixel as 0xRRGGBB (tests), or -1 when it cannot be read.
  int64_t Pixel(int x, int y);

 private:
  EditorSession() = default;
  struct X;
  std::unique_ptr<X> m_x;
  PluginInstance* m_plugin = nullptr;
  uint32_t m_window = 0;
  int m_width = 0, m_height = 0;
  bool m_editorOpen = false, m_closed = false, m_windowDestroyed = false;
  int m_keysForwarded = 0, m_keysUsed = 0;
};

// Returns the process exit status: 0 success, 1 failure (reported on `err`).
int RunEditor(const EditorOptions& options, std::ostream& out, std::ostream& err);
// The command line "editor PLUGIN.so [--seconds N] [--screenshot OUT.png] [--print-params]" (argv[1] is
// "editor"); 2 for a bad command line.
int EditorCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace grumlet::host
