// VstEditor: a form shown as a VST 2.x plug-in editor. The host's editor calls (effEditGetRect,
// effEditOpen, effEditClose, effEditIdle, effEditKeyDown, effEditKeyUp) arrive through the kit's
// AEffEditor and are carried out by the X11 back end:
// - the rectangle is the form's client size, fixed for the life of the editor;
// - open puts the form into the host's window (a null parent gives a window of our own; a second
//   open replaces the first), and is the first moment anything touches X11;
// - idle pumps the window's events, runs calls posted from other threads and repaints;
// - keys the host forwards go into the form's key handling and answer whether it used them;
// - close takes the window away (also when the host destroyed its own first) and keeps the form
//   and its widgets for the next open.
//
// VstEditorWindow does the work and can sit inside any AEffEditor (an editor that must derive from
// another class holds one and forwards its calls); VstEditor is the ready AEffEditor that owns its
// form.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/ui/Controls.h"
#include "platform/ui/X11.h"
#include "platform/vst/AudioEffect.h"

namespace ui {

class VstEditorWindow {
 public:
  explicit VstEditorWindow(TForm& form);  // the form must outlive this object
  ~VstEditorWindow();                     // closes the window
  VstEditorWindow(const VstEditorWindow&) = delete;
  VstEditorWindow& operator=(const VstEditorWindow&) = delete;

  // The host's calls, as the kit's AEffEditor receives them (editor thread).
  bool GetRect(grumlet::vst::ERect** rect);
  bool Open(void* parent);  // on X11 the parent is the host window's id
  void Close();
  void Idle();
  bool KeyDown(const grumlet::vst::KeyCode& key);  // true: the editor used the key
  bool KeyUp(const grumlet::vst::KeyCode& key);

  bool IsOpen() const { return m_open.load(std::memory_order_acquire); }
  std::uint32_t WindowId() const { return m_x11.WindowId(); }
  TForm& Form() const { return m_form; }

  // Any thread: runs f on the editor thread at the next idle call, inside the editor's scope (so a
  // message box it shows opens over the editor). Answers false, and drops f, when the editor is
  // closed: the caller reports another way. Calls still waiting when the editor closes run at
  // the close, after the window has gone (a report they make then goes to stderr).
  bool Post(std::function<void()> f);

 private:
  void RunPosted();
  TForm& m_form;
  X11Editor m_x11;
  grumlet::vst::ERect m_rect{};
  std::atomic<bool> m_open{false};
  std::mutex m_postMutex;
  std::deque<std::function<void()>> m_posted;
};

class VstEditor : public grumlet::vst::AEffEditor {
 public:
  VstEditor(grumlet::vst::AudioEffect* effect, std::unique_ptr<TForm> form);
  ~VstEditor() override;

  TForm& Form() const { return *m_form; }
  VstEditorWindow& Window() { return m_window; }

  bool getRect(grumlet::vst::ERect** rect) override { return m_window.GetRect(rect); }
  bool open(void* parent) override;
  void close() override;
  void idle() override { m_window.Idle(); }
  bool onKeyDown(const grumlet::vst::KeyCode& key) override { return m_window.KeyDown(key); }
  bool onKeyUp(const grumlet::vst::KeyCode& key) override { return m_window.KeyUp(key); }

 private:
  std::unique_ptr<TForm> m_form;  // declared first: the window goes before the form
  VstEditorWindow m_window;
};

}  // namespace ui
