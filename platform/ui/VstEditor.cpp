// VstEditor (see VstEditor.h).
#include "platform/ui/VstEditor.h"

#include <algorithm>

#include "platform/ui/Dialogs.h"

namespace ui {

namespace {

VstKey KeyOf(const grumlet::vst::KeyCode& k) { return VstKey{k.character, k.virt, k.modifier}; }

std::int16_t Extent(int v) { return static_cast<std::int16_t>(std::clamp(v, 0, 32767)); }

}  // namespace

VstEditorWindow::VstEditorWindow(TForm& form) : form_(form), x11_(form) {}

VstEditorWindow::~VstEditorWindow() { Close(); }

bool VstEditorWindow::GetRect(grumlet::vst::ERect** rect) {
  if (!rect) return false;
  rect_ = {0, 0, Extent(form_.ClientHeight()), Extent(form_.ClientWidth())};
  *rect = &rect_;
  return true;
}

bool VstEditorWindow::Open(void* parent) {
  if (IsOpen()) Close();
  if (!x11_.Open(reinterpret_cast<std::uintptr_t>(parent))) return false;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    open_.store(true, std::memory_order_release);
  }
  return true;
}

void VstEditorWindow::Close() {
  {
    // From here on Post answers false; what is queued already runs below.
    std::lock_guard<std::mutex> lock(postMutex_);
    open_.store(false, std::memory_order_release);
  }
  x11_.Close();
  RunPosted();
}

void VstEditorWindow::Idle() {
  if (!IsOpen()) return;
  RunPosted();
  x11_.Idle();  // shows and paints what the posted calls did
}

bool VstEditorWindow::KeyDown(const grumlet::vst::KeyCode& key) {
  return IsOpen() && x11_.KeyDown(KeyOf(key));
}

bool VstEditorWindow::KeyUp(const grumlet::vst::KeyCode& key) { return IsOpen() && x11_.KeyUp(KeyOf(key)); }

bool VstEditorWindow::Post(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(postMutex_);
  if (!open_.load(std::memory_order_acquire)) return false;
  posted_.push_back(std::move(f));
  return true;
}

void VstEditorWindow::RunPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    batch.swap(posted_);
  }
  EditorScope scope(&form_);
  for (auto& f : batch) {
    try {
      if (f) f();
    } catch (const std::exception& e) {
      ReportError(&form_, e.what());
    }
  }
}

VstEditor::VstEditor(grumlet::vst::AudioEffect* effect, std::unique_ptr<TForm> form)
    : AEffEditor(effect), form_(std::move(form)), window_(*form_) {}

VstEditor::~VstEditor() { window_.Close(); }

bool VstEditor::open(void* parent) {
  AEffEditor::open(parent);
  if (window_.Open(parent)) return true;
  systemWindow_ = nullptr;
  return false;
}

void VstEditor::close() {
  window_.Close();
  AEffEditor::close();
}

}  // namespace ui
