// VstEditor (see VstEditor.h).
#include "platform/ui/VstEditor.h"

#include <algorithm>

#include "platform/ui/Dialogs.h"

namespace ui {

namespace {

VstKey KeyOf(const grumlet::vst::KeyCode& k) { return VstKey{k.character, k.virt, k.modifier}; }

// Clamps each extent into 0..32767 so it fits the int16 fields of ERect without wrapping; a width
// of 40000 gives 32767, and -5 gives 0.
std::int16_t Extent(int v) { return static_cast<std::int16_t>(std::clamp(v, 0, 32767)); }

}  // namespace

VstEditorWindow::VstEditorWindow(TForm& form) : m_form(form), m_x11(form) {}

VstEditorWindow::~VstEditorWindow() { Close(); }

bool VstEditorWindow::GetRect(grumlet::vst::ERect** rect) {
  if (!rect) return false;
  // Fields are top, left, bottom, right. The host gets a pointer to this member, so it stays valid
  // after the call returns.
  m_rect = {0, 0, Extent(m_form.ClientHeight()), Extent(m_form.ClientWidth())};
  *rect = &m_rect;
  return true;
}

bool VstEditorWindow::Open(void* parent) {
  // A second open first closes the first one, and that also runs any posted calls.
  if (IsOpen()) Close();
  if (!m_x11.Open(reinterpret_cast<std::uintptr_t>(parent))) return false;
  {
    std::lock_guard<std::mutex> lock(m_postMutex);
    m_open.store(true, std::memory_order_release);
  }
  return true;
}

void VstEditorWindow::Close() {
  {
    // From here on Post answers false; what is queued already runs below.
    std::lock_guard<std::mutex> lock(m_postMutex);
    m_open.store(false, std::memory_order_release);
  }
  m_x11.Close();
  RunPosted();
}

void VstEditorWindow::Idle() {
  if (!IsOpen()) return;
  RunPosted();
  m_x11.Idle();  // shows and paints what the posted calls did
}

bool VstEditorWindow::KeyDown(const grumlet::vst::KeyCode& key) {
  return IsOpen() && m_x11.KeyDown(KeyOf(key));
}

bool VstEditorWindow::KeyUp(const grumlet::vst::KeyCode& key) { return IsOpen() && m_x11.KeyUp(KeyOf(key)); }

bool VstEditorWindow::Post(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(m_postMutex);
  // Checked under the same lock that Close uses to clear the flag. A call can therefore never be
  // queued after Close has taken its last batch.
  if (!m_open.load(std::memory_order_acquire)) return false;
  m_posted.push_back(std::move(f));
  return true;
}

void VstEditorWindow::RunPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(m_postMutex);
    // The queue is swapped out so the calls run without the mutex held. A call that posts again
    // lands in the next batch.
    batch.swap(m_posted);
  }
  EditorScope scope(&m_form);
  for (auto& f : batch) {
    // An exception from one call is reported, and the rest of the batch still runs.
    try {
      if (f) f();
    } catch (const std::exception& e) {
      ReportError(&m_form, e.what());
    }
  }
}

VstEditor::VstEditor(grumlet::vst::AudioEffect* effect, std::unique_ptr<TForm> form)
    : AEffEditor(effect), m_form(std::move(form)), m_window(*m_form) {}

VstEditor::~VstEditor() { m_window.Close(); }

bool VstEditor::open(void* parent) {
  AEffEditor::open(parent);
  if (m_window.Open(parent)) return true;
  // A failed open leaves no system window recorded.
  m_systemWindow = nullptr;
  return false;
}

void VstEditor::close() {
  m_window.Close();
  AEffEditor::close();
}

}  // namespace ui
