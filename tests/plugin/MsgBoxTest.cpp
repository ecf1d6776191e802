// The message and wait boxes: their layout, and where they appear. From a gesture in an open
// editor the error box is a window over the editor that blocks it until Enter or Escape closes
// the box, and the call returns at once; from anywhere else (a host request) it goes to stderr
// and no window opens. The wait box shows only over an editor, and never on a console. A report
// the audio thread leaves is shown once, however many threads take it at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Display.h"
#include "platform/ui/Headless.h"
#include "plugin/MsgBoxUnit.h"

namespace {

using namespace ui;
using namespace grumlet::plugin;

const std::string Report = "/usr/lib/vst/Grumlet.so\n\nDifferent synthesizer data format!";

TEST(MsgBoxTest, LayoutOfTheErrorBox) {
  struct Case {
    std::string msg;
    bool widens;
  };
  const Case cases[] = {
      {"short", false},
      {Report, false},
      {std::string(70, 'W'), true},
      {"/home/someone/.local/share/vst/instruments/synthesizers/analog/Grumlet.so\n\nx", true}};
  TFont font;
  font.SetSize(9);
  for (const Case& c : cases) {
    auto box = CreateMsgBox(c.msg);
    EXPECT_EQ(box->TextLabel->Caption(), "\r" + c.msg) << "the text starts with an empty line";
    EXPECT_EQ(box->Height(), 128);
    EXPECT_EQ(box->TextLabel->Height(), 85);
    EXPECT_EQ(box->TextLabel->Font().Size(), 9);
    int widest = 0;
    for (auto& l : box->TextLabel->Lines()) widest = std::max(widest, TextWidthOf(font, l));
    EXPECT_EQ(widest > 304, c.widens) << c.msg;
    const int width = c.widens ? widest + 16 : 320;
    EXPECT_EQ(box->Width(), width) << c.msg;
    EXPECT_EQ(box->Button->BoundsRect(), Bounds((width - 80) / 2, 92, 80, 24)) << c.msg;
    EXPECT_EQ(box->Button->ModalResult, mrOk);
    EXPECT_TRUE(box->Button->Default && box->Button->Cancel);
    EXPECT_EQ(box->BorderStyle, TBorderStyle::bsNone) << "no caption bar";
    // Centred on the work area of the (headless) screen.
    const TRect wa = Screen::HeadlessWorkArea();
    EXPECT_EQ(box->Left(), (wa.Width() - width) / 2);
    EXPECT_EQ(box->Top(), (wa.Height() - 128) / 2);
  }
}

TEST(MsgBoxTest, LayoutOfTheWaitBox) {
  auto box = CreateWaitBox("Grumlet Initialization");
  EXPECT_EQ(box->TextLabel->Caption(), "Grumlet Initialization ...");
  EXPECT_EQ(box->Width(), 256);
  EXPECT_EQ(box->Height(), 128);
  EXPECT_EQ(box->TextLabel->Font().Size(), 12);
  EXPECT_TRUE(box->TextLabel->Font().Bold());
  EXPECT_EQ(box->TextLabel->BoundsRect(), box->ClientRect());
  EXPECT_EQ(box->Button, nullptr);
  box->SetMsg("Loading");
  EXPECT_EQ(box->TextLabel->Caption(), "Loading ...");
}

TEST(MsgBoxTest, PaintedWithAThinFrameAndTheText) {
  HeadlessDisplay d;
  auto box = CreateMsgBox("Hello");
  d.Show(*box);
  d.Idle();
  EXPECT_EQ(d.Pixel(*box, 0, 60), clBlack);
  EXPECT_EQ(d.Pixel(*box, 319, 60), clBlack);
  EXPECT_EQ(d.Pixel(*box, 160, 127), clBlack);
  EXPECT_NE(d.Pixel(*box, 5, 60), clBlack);
  int dark = 0;
  for (int y = 20; y < 80; ++y)
    for (int x = 100; x < 220; ++x) dark += (d.Pixel(*box, x, y) & 0x808080) == 0;
  EXPECT_GT(dark, 10) << "the text is drawn";
  d.Hide(*box);
}

// Plays the editor: a form shown on the headless display, its input handled on this thread.
struct MsgBoxTestEditorGesture : ::testing::Test {
  HeadlessDisplay display;
  TForm editor{nullptr};
  void SetUp() override {
    editor.SetClientSize(624, 557);
    display.Show(editor, 100, 100);
  }
  void TearDown() override {
    // Boxes still up are closed as the editor would close them.
    while (display.TopForm() && display.TopForm() != &editor) {
      display.TopForm()->SetModalResult(mrCancel);
      display.Idle();
    }
    display.Hide(editor);
  }
};

TEST_F(MsgBoxTestEditorGesture, ErrorBoxOpensOverTheEditorWithoutWaiting) {
  for (std::uint16_t closeKey : {vk::Return, vk::Escape}) {
    ::testing::internal::CaptureStderr();
    {
      EditorScope scope(&editor);
      ShowMsgBox(Report);  // returns at once
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    auto* box = dynamic_cast<TMsgBox*>(display.TopForm());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->TextLabel->Caption(), "\r" + Report);
    EXPECT_TRUE(editor.InputBlocked()) << "the editor waits for the box";
    display.Key(*box, closeKey);
    display.Idle();
    EXPECT_EQ(display.TopForm(), &editor) << "closed by key " << closeKey;
    EXPECT_FALSE(editor.InputBlocked());
  }
}

TEST_F(MsgBoxTestEditorGesture, OutsideTheEditorsInputTheErrorGoesToStderr) {
  // A host request (no editor input in hand), even while the editor is open.
  ::testing::internal::CaptureStderr();
  ShowMsgBox(Report);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Different synthesizer data format!"), std::string::npos);
  EXPECT_EQ(display.TopForm(), &editor);
  EXPECT_FALSE(editor.InputBlocked());
  // An editor form that is not on a display is no place for a window either.
  TForm hidden(nullptr);
  ::testing::internal::CaptureStderr();
  {
    EditorScope scope(&hidden);
    ShowMsgBox("x");
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(MsgBoxTestEditorGesture, WaitBoxShowsOverTheEditorAndNeverOnAConsole) {
  {
    EditorScope scope(&editor);
    auto wait = ShowWaitBox("Loading");
    auto* box = dynamic_cast<TMsgBox*>(display.TopForm());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->TextLabel->Caption(), "Loading ...");
    EXPECT_EQ(box->Button, nullptr);
    EXPECT_FALSE(editor.InputBlocked()) << "not modal";
    wait.reset();
    EXPECT_EQ(display.TopForm(), &editor);
  }
  ::testing::internal::CaptureStderr();
  {
    auto wait = ShowWaitBox("Grumlet Initialization");
    EXPECT_EQ(display.TopForm(), &editor);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Keeps what the boxes would show.
struct RecordingSink final : IMessageSink {
  std::vector<std::string> messages;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowWait(const std::string&) override {}
  void HideWait() override {}
};

// Two threads flush the audio thread's report at once: the second takes while the first holds the
// report between finding it and clearing it. The report is shown once, by the first; the slot is
// free again afterwards.
TEST(MsgBoxTest, TwoTakersOfOneReportShowItOnce) {
  RecordingSink sink;
  SetMessageSink(&sink);
  TDeferredReport report;
  report.Post("the effect broke");
  bool held = false;
  report.TakeHeldForTest = [&] {
    if (held) return;  // only the first taker is held
    held = true;
    std::thread([&] { report.Flush("second: "); }).join();
  };
  report.Flush("first: ");
  EXPECT_TRUE(held);
  EXPECT_EQ(sink.messages, std::vector<std::string>{"first: the effect broke"});
  EXPECT_FALSE(report.Pending());
  report.TakeHeldForTest = nullptr;
  report.Post("a later failure");
  report.Flush("");
  EXPECT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages.back(), "a later failure");
  SetMessageSink(nullptr);
}

}  // namespace
