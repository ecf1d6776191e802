// MsgBoxUnit: the boxes on the user-interface layer, the report sink with its stderr fallback,
// and the audio thread's deferred report.
#include "plugin/MsgBoxUnit.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Display.h"

namespace grumlet::plugin {

// ---------------------------------------------------------------- the box

TMsgBox::TMsgBox() : ui::TForm(nullptr) {
  // A pop-up with a thin frame and no caption bar, whatever border style a form would declare.
  BorderStyle = ui::TBorderStyle::bsNone;
  DialogKeys = true;  // Enter and Escape reach the OK button
  SetColor(ui::clBtnFace);
  SetCaption("Grumlet");  // the window's name for the window manager; no caption bar shows it
}

void TMsgBox::Paint() {
  ui::TForm::Paint();
  Canvas.Brush.Color = ui::clBlack;
  Canvas.FrameRect(ClientRect());
}

void TMsgBox::SetMsg(const std::string& msg) {
  TextLabel->SetCaption(msg + " ...");
  // Painted into the box's image at once; a shown box is brought to the screen by the next pump.
  ProcessDirty();
  PaintPending();
}

namespace {

// Centred on the work area of the screen the box will appear on.
void CentreOnScreen(ui::TForm& box, const ui::TControl* over) {
  const ui::TRect wa = ui::Screen::WorkArea(over);
  box.SetBounds(wa.Left + (wa.Width() - box.Width()) / 2, wa.Top + (wa.Height() - box.Height()) / 2,
                box.Width(), box.Height());
}

ui::TLabel* BoxLabel(TMsgBox& box) {
  auto* l = new ui::TLabel(&box);
  l->SetParent(&box);
  l->Transparent = true;  // the box's frame stays visible under the label's edges
  return l;
}

}  // namespace

std::unique_ptr<TMsgBox> CreateMsgBox(const std::string& msg, const ui::TControl* over) {
  auto box = std::make_unique<TMsgBox>();
  box->SetBounds(0, 0, 320, 128);
  ui::TLabel* l = box->TextLabel = BoxLabel(*box);
  l->SetAutoSize(true);
  l->SetFontSize(9);
  l->SetAlign(ui::TAlign::alTop);
  l->Alignment = ui::TAlignment::taCenter;
  l->Layout = ui::TTextLayout::tlCenter;
  l->SetCaption("\r" + msg);
  l->SetHeight(box->Height() * 2 / 3);
  // A line wider than the box widens it to the text plus margins.
  const int textWidth = l->TextExtent().X;
  if (textWidth > 304) box->SetWidth(textWidth + 16);
  ui::TBitBtn* b = box->Button = new ui::TBitBtn(box.get());
  b->SetParent(box.get());
  b->SetFontSize(9);
  b->SetKind(ui::TBitBtnKind::bkOK);
  b->Default = true;
  b->Cancel = true;
  b->SetBounds((box->Width() - 80) / 2, box->Height() - 24 - 12, 80, 24);
  CentreOnScreen(*box, over);
  return box;
}

std::unique_ptr<TMsgBox> CreateWaitBox(const std::string& msg, const ui::TControl* over) {
  auto box = std::make_unique<TMsgBox>();
  box->SetBounds(0, 0, 256, 128);
  ui::TLabel* l = box->TextLabel = BoxLabel(*box);
  l->SetFontSize(12);
  l->SetFontStyle(ui::fsBold);
  l->SetAlign(ui::TAlign::alClient);
  l->Alignment = ui::TAlignment::taCenter;
  l->Layout = ui::TTextLayout::tlCenter;
  CentreOnScreen(*box, over);
  box->SetMsg(msg);
  return box;
}

// ---------------------------------------------------------------- the sink

namespace {

void ToStderr(const std::string& text) {
  std::fprintf(stderr, "\n%s\n", text.c_str());
  std::fflush(stderr);
}

// The open editor whose input this thread is handling, when it is on a display.
ui::TForm* GestureEditor() {
  ui::TForm* f = ui::CurrentEditor();
  return f && f->GetDisplay() ? f : nullptr;
}

class DefaultSinkType final : public IMessageSink {
 public:
  void ShowMessage(const std::string& text) override {
    if (ui::TForm* editor = GestureEditor()) {
      // Up over the editor until the user closes it; this call returns at once.
      ui::Dialogs::ShowModal(editor, CreateMsgBox(text, editor), {});
      return;
    }
    ToStderr(text);
  }

  // A notice on a console would only add noise to every scan of a host: without an editor the
  // wait box shows nothing.
  void ShowWait(const std::string& text) override {
    Shown shown;
    if (ui::TForm* editor = GestureEditor()) {
      // The text arrives with its " ..." already; the box adds its own.
      std::string msg = text;
      if (msg.size() >= 4 && msg.compare(msg.size() - 4, 4, " ...") == 0) msg.resize(msg.size() - 4);
      shown.box = CreateWaitBox(msg, editor);
      shown.display = editor->GetDisplay();
      if (!shown.display->ShowForm(*shown.box, editor)) shown = {};
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waits.push_back(std::move(shown));
  }

  void HideWait() override {
    Shown shown;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_waits.empty()) return;
      shown = std::move(m_waits.back());
      m_waits.pop_back();
    }
    if (shown.box) shown.display->HideForm(*shown.box);
  }

 private:
  struct Shown {
    std::unique_ptr<TMsgBox> box;
    ui::Display* display = nullptr;
  };
  std::mutex m_mutex;
  std::vector<Shown> m_waits;  // innermost last, as the handles nest
};

DefaultSinkType DefaultSink;
std::atomic<IMessageSink*> Sink{&DefaultSink};

}  // namespace

void SetMessageSink(IMessageSink* sink) { Sink.store(sink ? sink : &DefaultSink); }

void ShowMsgBox(const std::string& msg) { Sink.load()->ShowMessage(msg); }

TWaitBox::TWaitBox(const std::string& msg) { Sink.load()->ShowWait(msg + " ..."); }
TWaitBox::~TWaitBox() { Sink.load()->HideWait(); }

std::unique_ptr<TWaitBox> ShowWaitBox(const std::string& msg) { return std::make_unique<TWaitBox>(msg); }

void TDeferredReport::Post(const char* text) noexcept {
  int expected = kEmpty;
  if (!m_state.compare_exchange_strong(expected, kWriting)) return;
  std::strncpy(m_text, text ? text : "", sizeof(m_text) - 1);
  m_text[sizeof(m_text) - 1] = 0;
  m_state.store(kReady);
}

void TDeferredReport::Flush(const std::string& prefix) {
  std::string text;
  if (Take(text)) ShowMsgBox(prefix + text);
}

bool TDeferredReport::Take(std::string& text) {
  int expected = kReady;
  if (!m_state.compare_exchange_strong(expected, kReading)) return false;
  if (TakeHeldForTest) TakeHeldForTest();
  try {
    text = m_text;
  } catch (...) {
    m_state.store(kReady);  // still there for the next taker
    throw;
  }
  m_state.store(kEmpty);
  return true;
}

}  // namespace grumlet::plugin
