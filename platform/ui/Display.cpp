// Display: deferred calls, screen queries through a control's form, the process clipboard.
#include "platform/ui/Display.h"

#include <atomic>

#include "platform/ui/Controls.h"

namespace ui {

void Display::Post(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(m_postMutex);
  m_posted.push_back(std::move(f));
}

void Display::MoveForm(TForm& form, TPoint screen) {
  form.SetBounds(screen.X, screen.Y, form.Width(), form.Height());
}

bool Display::HasPosted() {
  std::lock_guard<std::mutex> lock(m_postMutex);
  return !m_posted.empty();
}

void Display::RunPosted() {
  // Calls posted while these run wait for the next round, so a continuation that posts again
  // cannot keep this loop busy forever.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(m_postMutex);
    batch.swap(m_posted);
  }
  for (auto& f : batch) {
    try {
      if (f) f();
    } catch (const std::exception& e) {
      ReportError(nullptr, e.what());
    }
  }
}

namespace {
// A plain pointer: no destructor for the thread to run when it ends.
thread_local TForm* gCurrentEditor = nullptr;
}  // namespace

TForm* CurrentEditor() { return gCurrentEditor; }

EditorScope::EditorScope(TForm* editor) : m_saved(gCurrentEditor) { gCurrentEditor = editor; }
EditorScope::~EditorScope() { gCurrentEditor = m_saved; }

namespace Screen {

static Display* DisplayOf(const TControl* c) {
  TForm* f = c ? c->ParentForm() : nullptr;
  return f ? f->GetDisplay() : nullptr;
}

TPoint PointerPos(const TControl* c) {
  if (Display* d = DisplayOf(c)) return d->PointerPos();
  return {};
}

bool WarpPointer(const TControl* c, TPoint screen) {
  if (Display* d = DisplayOf(c)) return d->WarpPointer(screen);
  return false;
}

int Height(const TControl* c) {
  if (Display* d = DisplayOf(c)) return d->ScreenHeight();
  return kHeadlessHeight;
}

TRect WorkArea(const TControl* c) {
  if (Display* d = DisplayOf(c)) return d->WorkArea();
  return HeadlessWorkArea();
}

}  // namespace Screen

namespace Clipboard {

namespace {
std::mutex gMutex;
std::string gText;
std::atomic<bool> gClaim{false};
std::atomic<Display*> gProvider{nullptr};
}  // namespace

void SetText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gText = text;
  }
  // The selection is claimed by the provider on its own thread (at its next idle call).
  gClaim.store(true, std::memory_order_release);
}

std::string LocalText() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gText;
}

bool TakeClaimRequest() { return gClaim.exchange(false, std::memory_order_acq_rel); }

std::string GetText() {
  if (Display* d = gProvider.load(std::memory_order_acquire)) {
    std::string s;
    if (d->ReadClipboard(s)) return s;
  }
  return LocalText();
}

void SetProvider(Display* d) { gProvider.store(d, std::memory_order_release); }
Display* Provider() { return gProvider.load(std::memory_order_acquire); }

}  // namespace Clipboard

}  // namespace ui
