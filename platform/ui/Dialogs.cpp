// Dialogs (see Dialogs.h).
#include "platform/ui/Dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/rtl/Files.h"
#include "platform/ui/Display.h"

namespace fs = std::filesystem;

namespace ui {

namespace {

// Null shows real boxes. When set by SetScript, every dialog call below is logged to it and
// answered from its queue instead of showing a window. The pointer is not owned.
DialogScript* gScript = nullptr;

// A box can only be shown over a form attached to a display. A null `over`, a control on no form,
// or a form without a display gives null, and callers then take the console path.
TForm* ShownForm(TControl* over) {
  TForm* f = over ? over->ParentForm() : nullptr;
  return f && f->GetDisplay() ? f : nullptr;
}

// The flush makes the line appear at once even when stderr is buffered.
void Console(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// Runs a continuation the way the owner's situation asks: posted to its display, or at once.
void Deliver(TForm* owner, std::function<void()> f) {
  // With a display the continuation is posted to it, so it runs later on the display's loop and
  // not inside the caller. Scripted answers then arrive as late as a real box's would. Without a
  // display it runs immediately.
  if (owner && owner->GetDisplay())
    owner->GetDisplay()->Post(std::move(f));
  else
    f();
}

// Precondition: gScript is set. Each request is logged even when no answer is queued. Answers are
// consumed first in, first out. An empty queue gives nullopt, which each caller maps to its own
// default: safeAnswer for Ask, Cancel for AskYesNoCancel, no path for file dialogs, mrCancel for
// ShowModal.
std::optional<DialogScript::Answer> ScriptAnswer(DialogScript::Kind kind, const std::string& text,
                                                 const FileDialogOptions& file = {}) {
  gScript->Log.push_back({kind, text, file});
  if (gScript->Answers.empty()) return std::nullopt;
  DialogScript::Answer a = gScript->Answers.front();
  gScript->Answers.pop_front();
  return a;
}

// Shows dlg over owner (which has a display): blocks the owner, and when the dialog's modal
// result is set, hides and frees the dialog on the editor thread and runs then.
bool RunModal(TForm* owner, std::unique_ptr<TForm> dlg, bool centre, std::function<void(TForm&, int)> then) {
  Display* d = owner->GetDisplay();
  if (centre) {
    TPoint o = owner->ClientToScreen({0, 0});
    // Example: owner's client origin at screen (100,50), owner 800x600, dialog 320x128. Left = 100
    // + 240 = 340, top = 50 + 236 = 286.
    dlg->SetBounds(o.X + (owner->Width() - dlg->Width()) / 2, o.Y + (owner->Height() - dlg->Height()) / 2,
                   dlg->Width(), dlg->Height());
  }
  TForm* raw = dlg.get();
  TForm* previousTop = owner->TopDialog();
  raw->SetModalResult(mrNone);
  struct Session {
    Display* d;
    TForm* owner;
    TForm* previousTop;
    std::function<void(TForm&, int)> then;
  };
  auto session = std::make_shared<Session>(Session{d, owner, previousTop, std::move(then)});
  // The handler runs at most once because it clears itself, so a second SetModalResult posts no
  // second close. The close is posted so the form is not hidden and freed while the handler that
  // set the result (a button's click) is still running on it.
  raw->OnModalResult = [session](TForm* f, int result) {
    // Clearing OnModalResult destroys this closure and its captured `session`. The local copy
    // keeps the Session alive into the posted task.
    auto s = session;  // clearing the handler below frees this closure
    f->OnModalResult = nullptr;
    s->d->Post([s, f, result]() {
      // The dialog is freed only when the task ends, after `then` has run with it. `then` can
      // therefore still read the form's fields, such as a file dialog's Result.
      std::unique_ptr<TForm> hold(f);
      s->d->HideForm(*f);
      // Unblock and restoring the previous top dialog come before `then`. A continuation that
      // opens another box over the owner thus finds it unblocked, and nesting restores each top
      // dialog in turn.
      s->owner->Unblock();
      s->owner->SetTopDialog(s->previousTop);
      if (s->then) s->then(*f, result);
    });
  };
  if (!d->ShowForm(*raw, owner)) {
    raw->OnModalResult = nullptr;
    return false;
  }
  // Once shown, the dialog belongs to the posted close in OnModalResult.
  dlg.release();  // freed by the posted close
  // Blocking is counted. Each nested dialog blocks its owner once and its close unblocks once.
  owner->Block();
  owner->SetTopDialog(raw);
  // The first focusable control takes the focus, as a dialog opens.
  if (!raw->ActiveControl()) raw->SelectNext(nullptr, true, true);
  return true;
}

// Base of the message and question boxes. The fixed height of 128 is what BoxLabel and BoxButton
// lay out against. DialogKeys lets Tab move the focus and Enter and Escape press the default and
// cancel buttons.
std::unique_ptr<TForm> BoxForm(int width) {
  auto f = std::make_unique<TForm>(nullptr);
  f->BorderStyle = TBorderStyle::bsDialog;
  f->DialogKeys = true;
  f->SetColor(clBtnFace);
  TFont font;
  font.SetSize(9);
  font.Color = clWindowText;
  f->SetFont(font);
  f->SetBounds(0, 0, width, 128);
  return f;
}

TLabel* BoxLabel(TForm* f, const std::string& text) {
  auto* l = new TLabel(f);
  l->SetParent(f);
  l->SetAlign(TAlign::alTop);
  l->Alignment = TAlignment::taCenter;
  l->Layout = TTextLayout::tlCenter;
  l->SetCaption("\r" + text);
  // The label takes the upper two thirds of the box: 128 * 2 / 3 = 85 pixels.
  l->SetHeight(f->Height() * 2 / 3);
  // A line wider than the box leaves room for it: the box grows to the text plus margins.
  int w = l->TextExtent().X;
  // 304 is the 320-pixel box less 16 pixels of margin. A 400-pixel line makes the box 416 wide.
  // Callers place their buttons after this call, so the centring uses the widened width.
  if (w > 304) f->SetWidth(w + 16);
  return l;
}

TBitBtn* BoxButton(TForm* f, TBitBtnKind kind, int left) {
  auto* b = new TBitBtn(f);
  b->SetParent(f);
  b->SetKind(kind);
  // Buttons are 80x24 with their bottom edge 12 pixels above the box's: top = 128 - 24 - 12 = 92.
  b->SetBounds(left, f->Height() - 24 - 12, 80, 24);
  return b;
}

}  // namespace

namespace Dialogs {

void SetScript(DialogScript* script) { gScript = script; }

std::unique_ptr<TForm> MessageForm(const std::string& text) {
  auto f = BoxForm(320);
  f->SetCaption("Message");
  BoxLabel(f.get(), text);
  // Centred: in a 320-pixel box, left = (320 - 80) / 2 = 120.
  auto* b = BoxButton(f.get(), TBitBtnKind::bkOK, (f->Width() - 80) / 2);
  b->Cancel = true;  // Enter and Escape both close it
  return f;
}

std::unique_ptr<TForm> QuestionForm(const std::string& text, bool withCancel) {
  auto f = BoxForm(320);
  f->SetCaption("Confirm");
  BoxLabel(f.get(), text);
  if (!withCancel) {
    // Yes and No side by side in the middle; Escape answers No.
    BoxButton(f.get(), TBitBtnKind::bkYes, f->Width() / 2 - 80 - 4);
    BoxButton(f.get(), TBitBtnKind::bkNo, f->Width() / 2 + 4);
    return f;
  }
  // Yes, No and Cancel, No in the middle; Escape belongs to Cancel alone.
  const int left = (f->Width() - 3 * 80 - 2 * 8) / 2;
  BoxButton(f.get(), TBitBtnKind::bkYes, left);
  BoxButton(f.get(), TBitBtnKind::bkNo, left + 88)->Cancel = false;
  BoxButton(f.get(), TBitBtnKind::bkCancel, left + 176);
  return f;
}

// Three paths, tried in order: the script, a box over the shown form, the console. The box path
// runs `then` after the box closes; the console path runs it before returning.
void ShowMessage(TControl* over, const std::string& text, std::function<void()> then) {
  TForm* owner = ShownForm(over);
  if (gScript) {
    ScriptAnswer(DialogScript::Kind::Message, text);
    Deliver(owner, [then] {
      if (then) then();
    });
    return;
  }
  // When the display refuses to show the box, the message falls through to the console.
  if (owner && RunModal(owner, MessageForm(text), true, [then](TForm&, int) {
        if (then) then();
      }))
    return;
  Console(text);
  if (then) then();
}

namespace {

// A question: the script's answer where a script is set (`fromScript` maps it, or its absence),
// else the box's result (`fromBox` maps it), else, with no window to ask in, `fallback`, written
// to the console with `said`.
template <class R, class FromScript, class FromBox>
void AskQuestion(TControl* over, const std::string& text, bool withCancel, R fallback, const char* said,
                 FromScript fromScript, FromBox fromBox, std::function<void(R)> then) {
  // Same order as ShowMessage: script, box, console.
  TForm* owner = ShownForm(over);
  if (gScript) {
    const R r = fromScript(ScriptAnswer(DialogScript::Kind::Question, text));
    Deliver(owner, [then, r] {
      if (then) then(r);
    });
    return;
  }
  if (owner && RunModal(owner, QuestionForm(text, withCancel), true, [then, fromBox](TForm&, int r) {
        if (then) then(fromBox(r));
      }))
    return;
  Console(text + said);
  if (then) then(fallback);
}

}  // namespace

void Ask(TControl* over, const std::string& text, bool safeAnswer, std::function<void(bool)> then) {
  // `safeAnswer` is the answer with no scripted reply and no window. The console line shows which
  // answer was assumed.
  AskQuestion<bool>(
      over, text, false, safeAnswer, safeAnswer ? " [yes]" : " [no]",
      [safeAnswer](const std::optional<DialogScript::Answer>& a) { return a ? a->yes : safeAnswer; },
      [](int r) { return r == mrYes; }, std::move(then));
}

void AskYesNoCancel(TControl* over, const std::string& text, std::function<void(Reply)> then) {
  AskQuestion<Reply>(
      over, text, true, Reply::Cancel, " [cancel]",
      [](const std::optional<DialogScript::Answer>& a) {
        // A missing answer or a set cancel flag gives Cancel, whatever `yes` says.
        return !a || a->cancel ? Reply::Cancel : a->yes ? Reply::Yes : Reply::No;
      },
      // The box's own result: its Yes and No buttons; Cancel, Escape and the window's close give
      // mrCancel.
      [](int r) { return r == mrYes  ? Reply::Yes
                         : r == mrNo ? Reply::No
                                     : Reply::Cancel; }, std::move(then));
}

static void FileDialog(bool save, TControl* over, const FileDialogOptions& options,
                       std::function<void(std::optional<std::string>)> then) {
  TForm* owner = ShownForm(over);
  if (gScript) {
    auto a = ScriptAnswer(save ? DialogScript::Kind::SaveFile : DialogScript::Kind::OpenFile, options.Title,
                          options);
    // A missing answer, or one without a path, counts as a cancelled dialog.
    std::optional<std::string> path = a ? a->path : std::nullopt;
    Deliver(owner, [then, path] {
      if (then) then(path);
    });
    return;
  }
  if (owner) {
    auto form = std::make_unique<TFileDialogForm>(save, options);
    if (RunModal(owner, std::move(form), true, [then](TForm& f, int r) {
          auto& fd = static_cast<TFileDialogForm&>(f);
          // Only mrOk yields the chosen path. Cancel, Escape or closing the window give nullopt.
          if (then) then(r == mrOk ? fd.Result() : std::nullopt);
        }))
      return;
  }
  // With no window to ask in, the dialog is reported and treated as cancelled.
  Console((save ? "Save file: " : "Open file: ") + options.Title + " (no display: cancelled)");
  if (then) then(std::nullopt);
}

void OpenFile(TControl* over, const FileDialogOptions& options,
              std::function<void(std::optional<std::string>)> then) {
  FileDialog(false, over, options, std::move(then));
}

void SaveFile(TControl* over, const FileDialogOptions& options,
              std::function<void(std::optional<std::string>)> then) {
  FileDialog(true, over, options, std::move(then));
}

// Unlike the boxes, the frame is not centred and keeps its own bounds.
void ShowModal(TControl* over, std::unique_ptr<TForm> frame, std::function<void(TForm&, int)> then) {
  if (!frame) return;
  TForm* owner = ShownForm(over);
  if (gScript) {
    auto a = ScriptAnswer(DialogScript::Kind::Modal, frame->Caption());
    int r = a ? a->modalResult : mrCancel;
    // A shared_ptr is used because std::function needs copyable captures. The frame lives as long
    // as any copy of the continuation.
    std::shared_ptr<TForm> hold(frame.release());
    Deliver(owner, [then, hold, r] {
      if (then) then(*hold, r);
    });
    return;
  }
  if (owner) {
    // RunModal takes the frame only when it can show it.
    TForm* raw = frame.get();
    if (RunModal(owner, std::move(frame), false, then)) return;
    frame.reset(raw);
  }
  if (then) then(*frame, mrCancel);
}

}  // namespace Dialogs

// With a display the message goes through ShowMessage, so a set script logs it instead of showing
// it.
void ReportError(TForm* form, const std::string& message) {
  if (form && form->GetDisplay()) {
    Dialogs::ShowMessage(form, message);
    return;
  }
  Console(message);
}

// ---------------------------------------------------------------- file dialog

TFileDialogForm::TFileDialogForm(bool save, const FileDialogOptions& options)
    : TForm(nullptr), m_save(save), m_options(options) {
  BorderStyle = TBorderStyle::bsDialog;
  DialogKeys = true;
  SetColor(clBtnFace);
  TFont font;
  font.SetSize(9);
  SetFont(font);
  SetBounds(0, 0, 440, 330);
  // An empty title gives "Save" or "Open" by mode.
  SetCaption(options.Title.empty() ? (save ? "Save" : "Open") : options.Title);

  FolderLabel = new TLabel(this);
  FolderLabel->SetParent(this);
  FolderLabel->SetAutoSize(false);
  FolderLabel->SetBounds(8, 8, 424, 16);

  List = new TListBox(this);
  List->SetParent(this);
  List->SetBounds(8, 28, 424, 196);
  List->OnClick = [this](TControl*) { ListClicked(); };
  List->OnDblClick = [this](TControl*) { ListDoubleClicked(); };

  auto* nameLabel = new TLabel(this);
  nameLabel->SetParent(this);
  nameLabel->SetCaption("File name:");
  nameLabel->SetBounds(8, 236, nameLabel->Width(), nameLabel->Height());

  NameEdit = new TEdit(this);
  NameEdit->SetParent(this);
  NameEdit->SetBounds(96, 232, 336, 21);
  // Any change to the field, the user's or a program's, makes its text the name as typed.
  NameEdit->OnChange = [this](TControl*) { m_shownName.reset(); };
  // Only the file's name part goes into the field; its folder decides the starting directory
  // below.
  ShowName(fs::path(options.FileName).filename().string());

  auto* typeLabel = new TLabel(this);
  typeLabel->SetParent(this);
  typeLabel->SetCaption("Files of type:");
  typeLabel->SetBounds(8, 262, typeLabel->Width(), typeLabel->Height());

  FilterList = new TListBox(this);
  FilterList->SetParent(this);
  FilterList->SetBounds(96, 260, 336, 34);
  for (auto& f : m_options.Filters) FilterList->Items.push_back(f.Name);
  // The list always gets at least one entry, so the clamp below has a valid range. The "All files"
  // entry has no matching filter, so Matches accepts every name under it.
  if (FilterList->Items.empty()) FilterList->Items.push_back("All files");
  FilterList->ItemsChanged();
  // Example: FilterIndex 5 with three filters selects 2; a negative index selects 0.
  FilterList->SetItemIndex(
      std::clamp(m_options.FilterIndex, 0, static_cast<int>(FilterList->Items.size()) - 1));
  FilterList->OnClick = [this](TControl*) { Fill(); };

  OkButton = new TBitBtn(this);
  OkButton->SetParent(this);
  OkButton->SetCaption(save ? "Save" : "Open");
  // As the default button, Enter in the form runs Accept.
  OkButton->Default = true;
  OkButton->SetBounds(272, 300, 76, 24);
  OkButton->OnClick = [this](TControl*) { Accept(); };

  CancelButton = new TBitBtn(this);
  CancelButton->SetParent(this);
  CancelButton->SetKind(TBitBtnKind::bkCancel);
  CancelButton->SetBounds(356, 300, 76, 24);

  // The name field comes first in tab order, so it takes the focus when RunModal selects the first
  // control.
  NameEdit->SetTabOrder(0);
  List->SetTabOrder(1);

  std::string dir = options.InitialDir;
  std::error_code ec;
  // Starting folder: InitialDir, else the FileName's folder, else HOME, else "/". Example: no
  // InitialDir and FileName "/tmp/a.txt" gives "/tmp". The error_code keeps is_directory from
  // throwing.
  if (dir.empty() && !options.FileName.empty()) dir = fs::path(options.FileName).parent_path().string();
  if (dir.empty() || !fs::is_directory(dir, ec)) {
    const char* home = std::getenv("HOME");
    dir = home && *home ? home : "/";
  }
  ChangeDir(dir);
}

// No filter selected, an index past the options' filters, or an empty extension list accepts every
// name. Otherwise the extension without its dot is compared in ASCII case-insensitively:
// "Photo.JPG" matches {"jpg"}. A name with no extension matches only an empty entry.
bool TFileDialogForm::Matches(const std::string& name) const {
  int fi = FilterList->ItemIndex();
  if (fi < 0 || fi >= static_cast<int>(m_options.Filters.size())) return true;
  const auto& exts = m_options.Filters[fi].Extensions;
  if (exts.empty()) return true;
  std::string ext = fs::path(name).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  for (auto& e : exts)
    if (lower(e) == lower(ext)) return true;
  return false;
}

void TFileDialogForm::ChangeDir(const std::string& dir) {
  std::error_code ec;
  // weakly_canonical resolves "." and ".." and symlinks. On an error, or a result that is no
  // directory, the current folder and list stay as they were.
  fs::path p = fs::weakly_canonical(fs::path(dir), ec);
  if (ec || !fs::is_directory(p, ec)) return;
  m_dir = p.string();
  Fill();
}

// Names starting with '.' are skipped, and folders are never filtered. An iteration error ends the
// listing quietly with what was gathered. The list holds "[..]" first, then bracketed folders,
// then files, each group sorted by bytes. m_paths and m_isDir run parallel to List->Items by
// index.
void TFileDialogForm::Fill() {
  FolderLabel->SetCaption(m_dir);
  std::vector<std::string> dirs, files;
  std::error_code ec;
  for (fs::directory_iterator it(m_dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code e2;
    if (it->is_directory(e2))
      dirs.push_back(name);
    else if (Matches(name))
      files.push_back(name);
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  List->Items.clear();
  m_paths.clear();
  m_isDir.clear();
  fs::path here(m_dir);
  // At the root, parent_path of "/" equals itself, so no "[..]" entry appears.
  if (here.has_parent_path() && here.parent_path() != here) {
    List->Items.push_back("[..]");
    m_paths.push_back(here.parent_path().string());
    m_isDir.push_back(true);
  }
  for (auto& d : dirs) {
    List->Items.push_back("[" + d + "]");
    m_paths.push_back((here / d).string());
    m_isDir.push_back(true);
  }
  for (auto& f : files) {
    List->Items.push_back(f);
    m_paths.push_back((here / f).string());
    m_isDir.push_back(false);
  }
  // Old indices mean nothing in the new list, so the selection is cleared and the list scrolls to
  // the top.
  List->SetItemIndex(-1);
  List->SetTopIndex(0);
  List->ItemsChanged();
}

void TFileDialogForm::ShowName(const std::string& name) {
  // The field shows the display form of the name. m_shownName keeps its real bytes for Accept.
  NameEdit->SetText(grumlet::rtl::ShownText(name));
  m_shownName = name;  // after SetText, whose change notice clears it
}

void TFileDialogForm::ListClicked() {
  int i = List->ItemIndex();
  // Clicking a file copies its name into the field; clicking a folder leaves the field alone.
  if (i >= 0 && i < static_cast<int>(m_paths.size()) && !m_isDir[i])
    ShowName(fs::path(m_paths[i]).filename().string());
}

void TFileDialogForm::ListDoubleClicked() {
  int i = List->ItemIndex();
  if (i < 0 || i >= static_cast<int>(m_paths.size())) return;
  // A double click enters a folder or accepts a file.
  if (m_isDir[i])
    ChangeDir(m_paths[i]);
  else
    Accept();
}

// Only typed text is trimmed of spaces; a name taken from the list is used byte for byte. A name
// starting with '/' is absolute, and any other is relative to the current folder.
void TFileDialogForm::Accept() {
  std::string name = NameEdit->Text();
  if (m_shownName) {
    name = *m_shownName;  // the file chosen in the list (or given), by its real bytes
  } else {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  }
  if (name.empty()) {
    // With no name the focused list entry decides: a folder is entered.
    int i = List->ItemIndex();
    if (i >= 0 && i < static_cast<int>(m_paths.size()) && m_isDir[i]) ChangeDir(m_paths[i]);
    return;
  }
  fs::path p = name[0] == '/' ? fs::path(name) : fs::path(m_dir) / name;
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    ChangeDir(p.string());
    // Clearing the field also clears m_shownName through OnChange.
    NameEdit->SetText("");
    return;
  }
  // Save only, and only without an extension: "notes" with DefaultExt "txt" becomes "notes.txt",
  // while "a.tar" stays. The checks below see the extended name.
  if (m_save && !m_options.DefaultExt.empty() && p.filename().extension().empty())
    p += "." + m_options.DefaultExt;
  std::string path = p.lexically_normal().string();
  if (!m_save) {
    if (!fs::is_regular_file(p, ec)) {
      // The message box opens over this dialog, which stays open for another choice.
      Dialogs::ShowMessage(this, grumlet::rtl::ShownPath(path) + "\r\nFile not found.");
      return;
    }
    m_result = path;
    SetModalResult(mrOk);
    return;
  }
  if (!fs::is_directory(p.parent_path(), ec)) {
    Dialogs::ShowMessage(this, grumlet::rtl::ShownPath(path) + "\r\nThe folder does not exist.");
    return;
  }
  if (m_options.OverwritePrompt && fs::exists(p, ec)) {
    // Answering No, or no window to ask in (the safe answer is false), leaves the dialog open.
    // Only Yes sets the result.
    Dialogs::Ask(this, grumlet::rtl::ShownPath(path) + " already exists.\r\nDo you want to replace it?",
                 false, [this, path](bool yes) {
                   if (!yes) return;
                   m_result = path;
                   SetModalResult(mrOk);
                 });
    return;
  }
  m_result = path;
  SetModalResult(mrOk);
}

// ---------------------------------------------------------------- wait box

WaitBox::WaitBox(TControl* over, const std::string& msg) {
  // The box is shown only over a shown form. Otherwise m_label stays null and every message goes
  // to the console.
  TForm* owner = ShownForm(over);
  if (owner) {
    m_display = owner->GetDisplay();
    m_form = std::make_unique<TForm>(nullptr);
    m_form->BorderStyle = TBorderStyle::bsDialog;
    m_form->SetColor(clBtnFace);
    m_form->SetBounds(0, 0, 256, 128);
    TPoint o = owner->ClientToScreen({0, 0});
    m_form->SetBounds(o.X + (owner->Width() - 256) / 2, o.Y + (owner->Height() - 128) / 2, 256, 128);
    m_label = new TLabel(m_form.get());
    m_label->SetParent(m_form.get());
    TFont f;
    f.SetSize(12);
    f.Style = fsBold;
    m_label->SetFont(f);
    m_label->SetAutoSize(false);
    m_label->SetAlign(TAlign::alClient);
    m_label->Alignment = TAlignment::taCenter;
    m_label->Layout = TTextLayout::tlCenter;
    // If the display refuses the form, everything is dropped so SetMsg falls back to the console.
    if (!m_display->ShowForm(*m_form, owner)) {
      m_form.reset();
      m_label = nullptr;
      m_display = nullptr;
    }
  }
  SetMsg(msg);
}

WaitBox::~WaitBox() {
  // Only a box that was shown is hidden; m_form then frees it.
  if (m_form && m_display) m_display->HideForm(*m_form);
}

void WaitBox::SetMsg(const std::string& msg) {
  if (m_label) {
    m_label->SetCaption(msg + " ...");
    // Paints at once, outside the back end's own pass. The form keeps the painted rectangles until
    // the back end takes them, so the text still reaches the window.
    m_form->ProcessDirty();
    m_form->PaintPending();
  } else {
    Console(msg + " ...");
  }
}

// The caption includes the " ..." suffix. With no box the text is empty.
std::string WaitBox::Text() const { return m_label ? m_label->Caption() : std::string(); }

}  // namespace ui
