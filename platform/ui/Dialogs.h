// Dialogs: message box, yes/no and yes/no/cancel questions, open and save file dialogs and the
// generic modal frame.
//
// There are no nested event loops (a loop inside the host's idle call would freeze the host's own
// interface): a dialog is a window of our own that blocks input to the form it stands over while
// it is up, and hands its result to a continuation that runs later on the editor thread (posted
// to the display). Every call returns at once.
//
// Where the dialog goes:
// - a DialogScript installed (tests): it answers, and records what was asked;
// - the control's form is shown on a display: a window on that display;
// - no display: a message goes to stderr, a question takes the caller's safe answer (Cancel for
//   a question that has it), a file dialog and a modal frame are cancelled. The continuation
//   then runs before the call returns.
// Calls are made on the editor thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/StdCtrls.h"

namespace ui {

struct FileFilter {
  std::string Name;                     // "Patch files (*.qb)"
  std::vector<std::string> Extensions;  // without the dot; empty: every file
};

struct FileDialogOptions {
  std::string Title;
  std::string InitialDir;  // empty: the current file's folder, else the home folder
  std::string FileName;
  std::string DefaultExt;  // appended (with a dot) to a saved name that has no extension
  std::vector<FileFilter> Filters;
  int FilterIndex = 0;
  bool OverwritePrompt = true;  // save: ask before replacing an existing file
};

// Scripted answers for tests. Answers are taken in order; a request without an answer left takes
// the safe answer (question; Cancel where the question has it), a cancel (file dialogs, frames)
// or just an OK (message).
class DialogScript {
 public:
  enum class Kind { Message, Question, OpenFile, SaveFile, Modal };
  struct Request {
    Kind kind;
    std::string text;  // message or question text, dialog title, or frame caption
    FileDialogOptions file;
  };
  struct Answer {
    bool yes = false;                 // question
    std::optional<std::string> path;  // file dialogs (nullopt: cancelled)
    int modalResult = mrCancel;       // frames
    bool cancel = false;              // question with Cancel: answered Cancel (a plain one: No)
  };
  std::vector<Request> Log;
  std::deque<Answer> Answers;
};

namespace Dialogs {

void SetScript(DialogScript* script);  // null: no script

void ShowMessage(TControl* over, const std::string& text, std::function<void()> then = {});
void Ask(TControl* over, const std::string& text, bool safeAnswer, std::function<void(bool)> then);
// A question with Yes, No and Cancel: Enter answers Yes; Escape and closing the box answer
// Cancel, as does the fallback without a display.
enum class Reply { Yes, No, Cancel };
void AskYesNoCancel(TControl* over, const std::string& text, std::function<void(Reply)> then);
void OpenFile(TControl* over, const FileDialogOptions& options,
              std::function<void(std::optional<std::string>)> then);
void SaveFile(TControl* over, const FileDialogOptions& options,
              std::function<void(std::optional<std::string>)> then);
// Shows a form of the caller's as a modal frame at its own Left/Top (screen coordinates); the
// frame closes when its ModalResult is set, then `then` sees it and its result, and it is freed.
void ShowModal(TControl* over, std::unique_ptr<TForm> frame, std::function<void(TForm&, int)> then);

// The forms behind the calls, for the plug-in's own boxes and for tests.
std::unique_ptr<TForm> MessageForm(const std::string& text);
std::unique_ptr<TForm> QuestionForm(const std::string& text, bool withCancel = false);

}  // namespace Dialogs

// The form of the open and save dialogs, built from the layer's widgets: the folder, a list of
// sub-folders and files, the name field, the type filter, and the two buttons.
class TFileDialogForm : public TForm {
 public:
  TFileDialogForm(bool save, const FileDialogOptions& options);
  void ChangeDir(const std::string& dir);
  void Accept();  // the OK button and Enter: enter a folder, or finish with a file
  const std::string& Dir() const { return m_dir; }
  const std::optional<std::string>& Result() const { return m_result; }
  std::vector<std::string> Entries() const { return List->Items; }

  TLabel* FolderLabel;
  TListBox* List;
  TEdit* NameEdit;
  TListBox* FilterList;
  TBitBtn* OkButton;
  TBitBtn* CancelButton;

 private:
  void Fill();
  void ListClicked();
  // Puts a file name into the name field. A name that is not UTF-8 shows there with the escapes
  // the list shows, and Accept takes the real name as long as the field is unchanged; once the
  // field changes, its text is the name as typed, even when it reads like the shown one (the
  // escape's own characters may well name another file).
  void ShowName(const std::string& name);
  void ListDoubleClicked();
  bool Matches(const std::string& name) const;
  bool m_save;
  FileDialogOptions m_options;
  std::string m_dir;
  std::vector<std::string> m_paths;  // per list entry: the folder or file it stands for
  std::vector<bool> m_isDir;
  // The real name behind the name field's text while the field is unchanged (see ShowName).
  std::optional<std::string> m_shownName;
  std::optional<std::string> m_result;
};

// The non-modal notice shown while something long runs. Without a display it goes to stderr.
class WaitBox {
 public:
  WaitBox(TControl* over, const std::string& msg);
  ~WaitBox();
  void SetMsg(const std::string& msg);  // shows msg followed by " ..."
  TForm* Form() const { return m_form.get(); }
  std::string Text() const;

 private:
  std::unique_ptr<TForm> m_form;
  TLabel* m_label = nullptr;
  Display* m_display = nullptr;
};

}  // namespace ui
