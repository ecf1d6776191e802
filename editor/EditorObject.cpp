// The editor object the host opens: the window and the shell's calls to the editor.
#include "editor/EditorObject.h"

#include <algorithm>

namespace grumlet::editor {

using namespace ui;

XInterface::XInterface(XSynthesizer& synth) : XEditorBridge(synth) {}

XInterface::~XInterface() {
  m_window.reset();  // the window goes before the form it shows
  delete EditorForm;
  EditorForm = nullptr;
}

void XInterface::Captioner() {
  // Any thread: the label takes its mark on the editor thread.
  if (EditorForm && EditorForm->PatchLabel) EditorForm->PatchLabel->MarkDirty();
}

void XInterface::PatchReplaced() {
  if (EditorForm) EditorForm->MarkControlsDirty();
}

bool XInterface::ShowReport(const std::shared_ptr<TReport>& report) {
  if (!m_window || !m_window->IsOpen() || !EditorForm) return false;
  TInterfaceForm* form = EditorForm;
  // The posted call also runs when the editor closes before its next idle, after the window has
  // gone: the report then stays unclaimed for the editor's next opening (or the console).
  return m_window->Post([form, report] {
    if (form->GetDisplay() && report->Claim()) ui::ReportError(form, report->Text);
  });
}

int32_t XInterface::Open(void*) { return 1; }

void XInterface::Close() {
  if (EditorForm) EditorForm->SetVisible(false);
}

bool XInterface::getRect(grumlet::vst::ERect** rect) {
  if (!rect) return false;
  if (Rectangle.right == 0 && Rectangle.bottom == 0 && EditorForm) {
    Rectangle.right = static_cast<int16_t>(std::clamp(EditorForm->ClientWidth(), 0, 32767));
    Rectangle.bottom = static_cast<int16_t>(std::clamp(EditorForm->ClientHeight(), 0, 32767));
  }
  *rect = &Rectangle;
  return true;
}

bool XInterface::open(void* parent) {
  if (!EditorForm) return false;
  AEffEditor::open(parent);
  Open(parent);
  if (Rectangle.right > Rectangle.left && Rectangle.bottom > Rectangle.top)
    EditorForm->SetBounds(0, 0, Rectangle.right - Rectangle.left, Rectangle.bottom - Rectangle.top);
  EditorForm->SetVisible(true);
  if (!m_window) m_window = std::make_unique<VstEditorWindow>(*EditorForm);
  if (m_window->Open(parent)) return true;
  // No window (no X server): the form stays hidden, as after a close.
  EditorForm->SetVisible(false);
  m_systemWindow = nullptr;
  return false;
}

void XInterface::close() {
  if (m_window) m_window->Close();
  Close();
  AEffEditor::close();
}

void XInterface::idle() {
  Idle();
  if (m_window) m_window->Idle();
}

bool XInterface::onKeyDown(const grumlet::vst::KeyCode& key) {
  if (EditorForm && EditorForm->EditorKeyDown(key)) return true;
  return m_window && m_window->KeyDown(key);
}

bool XInterface::onKeyUp(const grumlet::vst::KeyCode& key) {
  if (EditorForm && EditorForm->EditorKeyUp(key)) return true;
  return m_window && m_window->KeyUp(key);
}

}  // namespace grumlet::editor
