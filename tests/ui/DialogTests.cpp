// Dialogs: the fallback without a display, scripted answers, and real dialog windows on the
// headless display that block the editor and hand their result to a continuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Headless.h"

namespace fs = std::filesystem;

namespace ui {
namespace {

TEST(DialogTests, DialogsNoDisplayMessageGoesToStderrAndQuestionTakesTheSafeAnswer) {
  TForm form(nullptr);  // never shown
  bool done = false;
  ::testing::internal::CaptureStderr();
  Dialogs::ShowMessage(&form, "/path/Grumlet.so\r\n\r\nTable build failed", [&] { done = true; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(done);
  EXPECT_NE(err.find("Table build failed"), std::string::npos);
  int answers = 0;
  ::testing::internal::CaptureStderr();
  Dialogs::Ask(nullptr, "Save changes?", false, [&](bool yes) { answers += yes ? 10 : 1; });
  Dialogs::Ask(&form, "Replace?", true, [&](bool yes) { answers += yes ? 100 : 1000; });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers, 101);
  std::optional<std::string> got = "x";
  ::testing::internal::CaptureStderr();
  Dialogs::SaveFile(&form, {}, [&](std::optional<std::string> p) { got = p; });
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(got);
}

TEST(DialogTests, DialogsScriptedAnswersInOrderAndRecordsRequests) {
  DialogScript script;
  script.Answers.push_back({true, std::nullopt, mrCancel});
  script.Answers.push_back({false, std::string("/tmp/a.qb"), mrCancel});
  Dialogs::SetScript(&script);
  bool yes = false;
  std::optional<std::string> path;
  FileDialogOptions o;
  o.Title = "Save patch";
  Dialogs::Ask(nullptr, "Overwrite?", false, [&](bool y) { yes = y; });
  Dialogs::SaveFile(nullptr, o, [&](std::optional<std::string> p) { path = p; });
  Dialogs::Ask(nullptr, "Again?", true, [&](bool y) { yes = !y; });  // no answer left: safe answer
  Dialogs::ShowMessage(nullptr, "done");
  Dialogs::SetScript(nullptr);
  EXPECT_FALSE(yes);
  EXPECT_EQ(path, "/tmp/a.qb");
  ASSERT_EQ(script.Log.size(), 4u);
  EXPECT_EQ(script.Log[0].kind, DialogScript::Kind::Question);
  EXPECT_EQ(script.Log[1].kind, DialogScript::Kind::SaveFile);
  EXPECT_EQ(script.Log[1].text, "Save patch");
  EXPECT_EQ(script.Log[3].text, "done");
}

// The message box keeps the layout of the plug-in's own box: 320 x 128, the label over the top
// two thirds, the OK button 80 x 24 centred 12 pixels above the bottom.
TEST(DialogTests, MessageFormLayoutAndWidening) {
  auto f = Dialogs::MessageForm("short");
  EXPECT_EQ(f->Width(), 320);
  EXPECT_EQ(f->Height(), 128);
  auto* label = static_cast<TLabel*>(f->Controls()[0]);
  auto* button = static_cast<TBitBtn*>(f->Controls()[1]);
  EXPECT_EQ(label->Height(), 85);
  EXPECT_EQ(label->Caption(), "\rshort");
  EXPECT_EQ(button->BoundsRect(), Bounds(120, 92, 80, 24));
  EXPECT_TRUE(button->Default && button->Cancel);

  std::string longLine(60, 'W');
  auto g = Dialogs::MessageForm(longLine);
  TFont font;
  font.SetSize(9);
  int w = TextWidthOf(font, longLine);
  ASSERT_GT(w, 304);
  EXPECT_EQ(g->Width(), w + 16);
  auto* b2 = static_cast<TBitBtn*>(g->Controls()[1]);
  EXPECT_EQ(b2->Left(), (g->Width() - 80) / 2);
}

struct DialogTestsModalDialogs : ::testing::Test {
  HeadlessDisplay display;
  TForm editor{nullptr};
  TBitBtn* button = new TBitBtn(&editor);
  int editorClicks = 0;
  void SetUp() override {
    editor.SetClientSize(624, 557);
    button->SetParent(&editor);
    button->SetBounds(10, 10, 75, 16);
    button->OnClick = [this](TControl*) { ++editorClicks; };
    display.Show(editor, 100, 100);
  }
  void TearDown() override {
    while (display.Forms().size() > 1) display.Hide(*display.TopForm());
    display.Hide(editor);
  }
  TForm* Dialog() { return display.Forms().size() > 1 ? display.TopForm() : nullptr; }
};

TEST_F(DialogTestsModalDialogs, MessageBlocksTheEditorUntilClosed) {
  int done = 0;
  Dialogs::ShowMessage(button, "Patch file not found", [&] { ++done; });
  TForm* dlg = Dialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(editor.InputBlocked());
  // Centred over the editor, in screen coordinates.
  EXPECT_EQ(dlg->Left(), 100 + (624 - 320) / 2);
  display.ClickControl(*button);
  EXPECT_EQ(editorClicks, 0);
  EXPECT_EQ(done, 0);
  // Keys the host forwards to the blocked editor reach the dialog: Enter closes it.
  EXPECT_TRUE(display.Key(editor, vk::Return));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_FALSE(editor.InputBlocked());
  display.ClickControl(*button);
  EXPECT_EQ(editorClicks, 1);
}

TEST_F(DialogTestsModalDialogs, EscapeAlsoClosesTheMessage) {
  int done = 0;
  Dialogs::ShowMessage(&editor, "x", [&] { ++done; });
  display.Key(*Dialog(), vk::Escape);
  EXPECT_EQ(done, 1);
}

TEST_F(DialogTestsModalDialogs, QuestionAnswersThroughItsButtons) {
  std::vector<bool> answers;
  Dialogs::Ask(&editor, "Save the patch?", false, [&](bool y) { answers.push_back(y); });
  TForm* dlg = Dialog();
  ASSERT_NE(dlg, nullptr);
  auto* yes = static_cast<TBitBtn*>(dlg->Controls()[1]);
  auto* no = static_cast<TBitBtn*>(dlg->Controls()[2]);
  EXPECT_EQ(no->Caption(), "&No");
  display.ClickControl(*no);
  Dialogs::Ask(&editor, "Save the patch?", false, [&](bool y) { answers.push_back(y); });
  display.ClickControl(*static_cast<TBitBtn*>(Dialog()->Controls()[1]));
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  (void)yes;
}

// Yes, No and Cancel, No in the middle of the box; Enter answers Yes, and Escape and closing the
// box answer Cancel, never No. The plain yes/no question keeps Escape on its No.
TEST_F(DialogTestsModalDialogs, QuestionWithCancel) {
  using R = Dialogs::Reply;
  const struct {
    const char* how;
    int button;  // 0..2 clicked, -1 a key, -2 the box closed
    std::uint16_t key;
    R reply;
  } cases[] = {
      {"Yes", 0, 0, R::Yes},
      {"No", 1, 0, R::No},
      {"Cancel", 2, 0, R::Cancel},
      {"Enter", -1, vk::Return, R::Yes},
      {"Escape", -1, vk::Escape, R::Cancel},
      {"closed", -2, 0, R::Cancel},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.how);
    std::vector<R> replies;
    Dialogs::AskYesNoCancel(&editor, "Do you want to save patch Pad.qb?", [&](R r) { replies.push_back(r); });
    TForm* dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg->Controls().size(), 4u);
    const char* captions[] = {"&Yes", "&No", "Cancel"};
    for (int i = 0; i < 3; ++i) {
      auto* b = static_cast<TBitBtn*>(dlg->Controls()[i + 1]);
      EXPECT_EQ(b->Caption(), captions[i]);
      EXPECT_EQ(b->BoundsRect(), Bounds(32 + 88 * i, 92, 80, 24));
    }
    if (k.button >= 0)
      display.ClickControl(*static_cast<TBitBtn*>(dlg->Controls()[k.button + 1]));
    else if (k.button == -1)
      display.Key(editor, k.key);  // keys the host forwards to the blocked editor
    else
      dlg->SetModalResult(mrCancel);  // what the window's close button does
    display.Idle();
    EXPECT_EQ(replies, std::vector<R>{k.reply});
    EXPECT_EQ(Dialog(), nullptr);
  }
  std::vector<bool> answers;
  Dialogs::Ask(&editor, "Replace?", true, [&](bool y) { answers.push_back(y); });
  display.Key(editor, vk::Escape);
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(DialogTests, DialogsNoDisplayQuestionWithCancelCancels) {
  std::vector<Dialogs::Reply> replies;
  auto ask = [&] {
    Dialogs::AskYesNoCancel(nullptr, "Save?", [&](Dialogs::Reply r) { replies.push_back(r); });
  };
  ::testing::internal::CaptureStderr();
  ask();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Save? [cancel]"), std::string::npos);
  DialogScript script;
  script.Answers.push_back({true, std::nullopt, mrCancel});
  script.Answers.push_back({false, std::nullopt, mrCancel});
  script.Answers.push_back({true, std::nullopt, mrCancel, true});
  Dialogs::SetScript(&script);
  for (int i = 0; i < 4; ++i) ask();  // the last finds no answer left
  Dialogs::SetScript(nullptr);
  using R = Dialogs::Reply;
  EXPECT_EQ(replies, (std::vector<R>{R::Cancel, R::Yes, R::No, R::Cancel, R::Cancel}));
}

TEST_F(DialogTestsModalDialogs, ModalFrameDeliversItsResultAndIsFreed) {
  static int frames = 0;
  struct Frame : TForm {
    Frame() : TForm(nullptr) { ++frames; }
    ~Frame() override { --frames; }
  };
  auto f = std::make_unique<Frame>();
  f->SetBounds(700, 300, 205, 265);
  f->KeyPreview = true;
  f->OnKeyDown = [](TControl* c, std::uint16_t& k, TShiftState) {
    if (k == vk::Return) static_cast<TForm*>(c)->SetModalResult(mrOk);
  };
  int result = -1;
  Dialogs::ShowModal(button, std::move(f), [&](TForm& fr, int r) {
    result = r;
    EXPECT_EQ(fr.Left(), 700);  // the frame keeps its own position
  });
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_EQ(frames, 1);
  display.Key(*Dialog(), vk::Return);
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(frames, 0);
  EXPECT_FALSE(editor.InputBlocked());
}

struct DialogTestsFileDialogs : DialogTestsModalDialogs {
  fs::path dir;
  void SetUp() override {
    DialogTestsModalDialogs::SetUp();
    dir = fs::path(::testing::TempDir()) / ("ui_dialogs_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Banks");
    std::ofstream(dir / "Lead.qb") << "x";
    std::ofstream(dir / "Pad.grx") << "x";
    std::ofstream(dir / "notes.txt") << "x";
  }
  void TearDown() override {
    DialogTestsModalDialogs::TearDown();
    fs::remove_all(dir);
  }
  FileDialogOptions Options() {
    FileDialogOptions o;
    o.InitialDir = dir.string();
    o.DefaultExt = "qb";
    o.Filters = {{"Patch files (*.qb, *.grx)", {"qb", "grx"}}, {"All files", {}}};
    return o;
  }
};

TEST_F(DialogTestsFileDialogs, SaveAsksBeforeReplacingAnExistingFile) {
  std::optional<std::string> result;
  int calls = 0;
  Dialogs::SaveFile(&editor, Options(), [&](std::optional<std::string> p) {
    result = p;
    ++calls;
  });
  auto* fd = dynamic_cast<TFileDialogForm*>(Dialog());
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(fd->Entries(), (std::vector<std::string>{"[..]", "[Banks]", "Lead.qb", "Pad.grx"}));
  EXPECT_EQ(fd->ActiveControl(), fd->NameEdit);
  display.Type(*fd, "Lead");
  display.Key(*fd, vk::Return);
  // The name gets the default extension, exists, and the question stands over the file dialog.
  TForm* question = Dialog();
  ASSERT_NE(question, fd);
  EXPECT_TRUE(fd->InputBlocked());
  display.Key(*question, vk::Escape);  // No
  EXPECT_EQ(Dialog(), fd);
  EXPECT_EQ(calls, 0);
  display.Key(*fd, vk::Return);
  display.ClickControl(*static_cast<TBitBtn*>(Dialog()->Controls()[1]));  // Yes
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result, (dir / "Lead.qb").string());
  EXPECT_EQ(Dialog(), nullptr);
  EXPECT_FALSE(editor.InputBlocked());
}

TEST_F(DialogTestsFileDialogs, SaveOfANewNameAsksNothing) {
  std::optional<std::string> result;
  Dialogs::SaveFile(&editor, Options(), [&](std::optional<std::string> p) { result = p; });
  display.Type(*Dialog(), "Bass");
  display.Key(*Dialog(), vk::Return);
  EXPECT_EQ(result, (dir / "Bass.qb").string());
}

TEST_F(DialogTestsFileDialogs, OpenNavigatesFoldersFiltersAndCancels) {
  std::optional<std::string> result = "unset";
  Dialogs::OpenFile(&editor, Options(), [&](std::optional<std::string> p) { result = p; });
  auto* fd = dynamic_cast<TFileDialogForm*>(Dialog());
  ASSERT_NE(fd, nullptr);
  fd->FilterList->SetFocus();
  display.Key(*fd, vk::Down);  // "All files"
  EXPECT_EQ(fd->Entries().size(), 5u);
  // Double-clicking the folder enters it; "[..]" leads back.
  int rh = fd->List->RowHeight();
  TPoint row1 = fd->List->ClientToForm({40, 2 + rh + rh / 2});
  display.DoubleClick(*fd, row1.X, row1.Y);
  EXPECT_EQ(fd->Dir(), (dir / "Banks").string());
  display.Advance(1000);
  TPoint row0 = fd->List->ClientToForm({40, 2 + rh / 2});
  display.DoubleClick(*fd, row0.X, row0.Y);
  EXPECT_EQ(fd->Dir(), dir.string());
  // Clicking a file names it; a file that does not exist is refused with a message.
  fd->NameEdit->SetText("Missing.qb");
  display.ClickControl(*fd->OkButton);
  TForm* msg = Dialog();
  ASSERT_NE(msg, fd);
  display.Key(*msg, vk::Return);
  display.ClickControl(*fd->CancelButton);
  EXPECT_EQ(result, std::nullopt);
}

TEST_F(DialogTestsFileDialogs, OpenChoosesAListedFile) {
  std::optional<std::string> result;
  Dialogs::OpenFile(&editor, Options(), [&](std::optional<std::string> p) { result = p; });
  auto* fd = dynamic_cast<TFileDialogForm*>(Dialog());
  int rh = fd->List->RowHeight();
  TPoint row3 = fd->List->ClientToForm({40, 2 + 3 * rh + rh / 2});  // Pad.grx
  display.Click(*fd, row3.X, row3.Y);
  EXPECT_EQ(fd->NameEdit->Text(), "Pad.grx");
  display.ClickControl(*fd->OkButton);
  EXPECT_EQ(result, (dir / "Pad.grx").string());
}

std::string AsGiven(std::string_view text) { return std::string(text); }

// Hands strings to cairo without the escaping, as long as it lives.
struct UnescapedText {
  UnescapedText() { SetTextEscapingForTests(AsGiven); }
  ~UnescapedText() { SetTextEscapingForTests(nullptr); }
};

// A file whose name cairo cannot draw as it is (Latin-1 from an old archive or another machine,
// a Unicode noncharacter) is listed with its escapes, every other entry beside it is drawn, and
// choosing it opens it by its real bytes. A folder whose file is named with the escape's
// characters themselves draws the same list. Should such a name get past the escaping, cairo
// refuses it, and the list still draws every row.
TEST_F(DialogTestsFileDialogs, OpenListsANameCairoRefusesEscapedAndOpensIt) {
  const struct {
    const char* what;
    std::string odd, shown;
  } cases[] = {
      {"Latin-1", "Kl\xE4nge.qb", "Kl\\xE4nge.qb"},
      {"U+FFFE", "non\xEF\xBF\xBE.qb", "non\\xEF\\xBF\\xBE.qb"},
      {"U+FDD0", "K\xEF\xB7\x90.qb", "K\\xEF\\xB7\\x90.qb"},
      {"U+1FFFE", "P\xF0\x9F\xBF\xBE.qb", "P\\xF0\\x9F\\xBF\\xBE.qb"},
      {"U+10FFFF", "max\xF4\x8F\xBF\xBF.qb", "max\\xF4\\x8F\\xBF\\xBF.qb"},
  };
  // The list's pixels in a dialog opened on `folder`, after it was painted; the dialog stays.
  const auto listed = [&](const fs::path& folder, std::optional<std::string>& result) {
    FileDialogOptions o = Options();
    o.InitialDir = folder.string();
    Dialogs::OpenFile(&editor, o, [&](std::optional<std::string> p) { result = p; });
    auto* fd = dynamic_cast<TFileDialogForm*>(Dialog());
    EXPECT_NE(fd, nullptr);
    std::vector<TColor> px;
    if (!fd) return px;
    display.Idle();
    const TPoint at = fd->List->ClientToForm({0, 0});
    for (int y = 0; y < fd->List->Height(); ++y)
      for (int x = 0; x < fd->List->Width(); ++x) px.push_back(PixelAt(fd->Surface(), at.X + x, at.Y + y));
    return px;
  };
  const auto cancel = [&] { display.ClickControl(*dynamic_cast<TFileDialogForm*>(Dialog())->CancelButton); };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path real = dir / ("real" + std::to_string(k)), look = dir / ("look" + std::to_string(k));
    ++k;
    for (const auto& [folder, odd] : {std::pair{real, c.odd}, std::pair{look, c.shown}}) {
      fs::create_directories(folder);
      for (const std::string& name : {std::string("A.qb"), odd, std::string("M.qb"), std::string("Z.qb")})
        std::ofstream(folder / name) << name;
    }
    std::optional<std::string> lookResult, result;
    const std::vector<TColor> lookList = listed(look, lookResult);
    cancel();
    {
      // Past the escaping: the row holds what cairo refuses, and the rows after it are drawn.
      const UnescapedText unescaped;
      EXPECT_TRUE(listed(real, result) == lookList) << "every row drawn, the refused one escaped";
      cancel();
    }
    const std::vector<TColor> list = listed(real, result);
    auto* fd = dynamic_cast<TFileDialogForm*>(Dialog());
    ASSERT_NE(fd, nullptr);
    std::vector<std::string> entries{"[..]", "A.qb", "M.qb", "Z.qb"};
    entries.insert(std::upper_bound(entries.begin() + 1, entries.end(), c.odd), c.odd);
    EXPECT_EQ(fd->Entries(), entries);
    EXPECT_TRUE(list == lookList) << "the name shows as " << c.shown;
    // Every row holds text: dark pixels in the row's band, inside the list's border.
    const int rh = fd->List->RowHeight(), w = fd->List->Width();
    for (int row = 0; row < 5; ++row) {
      bool dark = false;
      for (int y = 2 + row * rh; y < 2 + (row + 1) * rh; ++y)
        for (int x = 4; x < w - 4; ++x) dark |= GetRValue(list[y * w + x]) < 0x40;
      EXPECT_TRUE(dark) << "row " << row << " is drawn";
    }
    // Choosing the entry shows its name as the list does and opens the file by its real name.
    const int oddRow = static_cast<int>(std::find(entries.begin(), entries.end(), c.odd) - entries.begin());
    const TPoint rowAt = fd->List->ClientToForm({40, 2 + oddRow * rh + rh / 2});
    display.Click(*fd, rowAt.X, rowAt.Y);
    EXPECT_EQ(fd->NameEdit->Text(), c.shown);
    display.ClickControl(*fd->OkButton);
    ASSERT_EQ(result, (real / c.odd).string());
    std::string content;
    std::getline(std::ifstream(*result), content);
    EXPECT_EQ(content, c.odd);
    // The other folder's entry is the file named with the escape's characters.
    Dialogs::OpenFile(&editor, Options(), [&](std::optional<std::string> p) { lookResult = p; });
    fd = dynamic_cast<TFileDialogForm*>(Dialog());
    ASSERT_NE(fd, nullptr);
    fd->ChangeDir(look.string());
    display.Click(*fd, rowAt.X, rowAt.Y);
    display.ClickControl(*fd->OkButton);
    EXPECT_EQ(lookResult, (look / c.shown).string());
  }
}

// Twins: a folder holding the Latin-1 Kl<E4>nge.qb and a file named Kl\xE4nge.qb with the
// escape's own characters. The dialog given the Latin-1 file shows it escaped; its unchanged
// field stands for the Latin-1 file, and a name typed into the field is taken as typed, even
// when it reads the same, even after the field showed the real name again and was edited.
TEST_F(DialogTestsFileDialogs, ATypedNameIsTakenAsTyped) {
  const std::string latin1 = "Kl\xE4nge.qb", literal = "Kl\\xE4nge.qb";
  for (const std::string& name : {latin1, literal}) std::ofstream(dir / name) << name;
  enum How { Unchanged, Typed, RetypedAfterTheList, ListAgain };
  const struct {
    const char* what;
    How how;
    std::string file;
  } cases[] = {
      {"the field as the dialog filled it", Unchanged, latin1},
      {"the literal name typed", Typed, literal},
      {"the list's Latin-1 entry, then one character typed and taken back", RetypedAfterTheList, literal},
      {"typed, then the list's Latin-1 entry chosen", ListAgain, latin1},
  };
  for (const bool save : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(save ? "Save, " : "Open, ") + c.what);
      FileDialogOptions o = Options();
      o.FileName = (dir / latin1).string();
      o.InitialDir = dir.string();
      std::optional<std::string> result;
      int calls = 0;
      (save ? Dialogs::SaveFile : Dialogs::OpenFile)(&editor, o, [&](std::optional<std::string> p) {
        result = p;
        ++calls;
      });
      auto* fd = dynamic_cast<TFileDialogForm*>(Dialog());
      ASSERT_NE(fd, nullptr);
      EXPECT_EQ(fd->NameEdit->Text(), literal);
      const int rh = fd->List->RowHeight();
      const auto entries = fd->Entries();
      const int latin1Row =
          static_cast<int>(std::find(entries.begin(), entries.end(), latin1) - entries.begin());
      ASSERT_LT(latin1Row, static_cast<int>(entries.size()));
      const TPoint rowAt = fd->List->ClientToForm({40, 2 + latin1Row * rh + rh / 2});
      switch (c.how) {
        case Unchanged:
          break;
        case Typed:
          display.Type(*fd, literal);  // over the selected text
          break;
        case RetypedAfterTheList:
          display.Click(*fd, rowAt.X, rowAt.Y);
          fd->NameEdit->SetFocus();
          fd->NameEdit->SetSelStart(fd->NameEdit->TextLength());
          display.Type(*fd, "x\b");
          break;
        case ListAgain:
          display.Type(*fd, literal);
          display.Click(*fd, rowAt.X, rowAt.Y);
          break;
      }
      EXPECT_EQ(fd->NameEdit->Text(), literal);
      display.ClickControl(*fd->OkButton);
      if (save) {
        TForm* question = Dialog();
        ASSERT_NE(question, fd) << "the file exists: the question comes";
        display.ClickControl(*static_cast<TBitBtn*>(question->Controls()[1]));  // Yes
      }
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(result, (dir / c.file).string());
      EXPECT_EQ(Dialog(), nullptr);
    }
  }
}

TEST(DialogTests, WaitBoxWithoutDisplayWritesToStderr) {
  ::testing::internal::CaptureStderr();
  {
    WaitBox box(nullptr, "Building tables");
    EXPECT_EQ(box.Form(), nullptr);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Building tables ...\n");
}

TEST_F(DialogTestsModalDialogs, WaitBoxShowsWithoutBlocking) {
  WaitBox box(&editor, "Loading");
  ASSERT_NE(box.Form(), nullptr);
  EXPECT_EQ(box.Text(), "Loading ...");
  EXPECT_FALSE(editor.InputBlocked());
  EXPECT_EQ(box.Form()->Width(), 256);
}

}  // namespace
}  // namespace ui
