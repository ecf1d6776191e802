// The patch buttons: Init resets the patch, Load reads a patch file, Save writes one; a click on
// the patch label loads.
//
// Every modal step (the question before losing changes, the open and save dialogs) is a window
// of our own whose answer arrives later in a continuation on the editor thread. Meanwhile the
// host may have restored a chunk or closed the editor, so a continuation re-reads the patch and
// its file name when it runs, and does nothing once the editor was closed (DialogSession).
//
// File work happens outside the update guard: a load reads into a scratch patch that is taken
// over inside the guard; a save takes the file text inside the guard and writes it (through a
// temporary file renamed over the old one) outside. A failed read or write changes nothing in
// the instance and leaves the old file as it was.
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "editor/EditorUnit.h"
#include "patch/PatchUnit.h"
#include "platform/rtl/Files.h"
#include "platform/ui/Dialogs.h"
#include "plugin/MultiUnit.h"
#include "plugin/SettingsUnit.h"
#include "plugin/SynthUnit.h"

namespace grumlet::editor {

namespace {

// The right mouse button on a button of ours.
bool AlterClick(ui::TControl* sender) {
  auto* button = dynamic_cast<XButton*>(sender);
  return button && button->Alter;
}

ui::FileDialogOptions PatchDialog(bool save, const std::string& fileName) {
  ui::FileDialogOptions o;
  o.Title = save ? "Save Patch" : "Load Patch";
  o.FileName = fileName;
  o.DefaultExt = "qb";
  o.Filters = {{"Quillbrook Patch Files (*.qb)", {"qb"}},
               {"Grumlet Patch Files (*.grx)", {"grx"}},
               {"All Files (*.*)", {}}};
  o.FilterIndex = 0;
  o.OverwritePrompt = save;
  return o;
}

}  // namespace

void TEditorForm::ReportPatchError(const std::string& text) {
  ui::Dialogs::ShowMessage(this, grumlet::rtl::ShownPath(ModulePath) + "\n\n" + text);
}

// ---- Init ----------------------------------------------------------------------------------------

void TEditorForm::InitButtonClick(ui::TControl* sender) {
  if (!ActivePatch || !ActiveMulti) return;
  const ui::TShiftState keys = ui::CurrentShiftState();
  const bool randomizer = EditorSettings.Randomizer.load();
  if (RandomizePage) {
    RandomizeClick(sender);
    return;
  }
  if (keys & ui::ssAlt) {
    if (randomizer) ShowRandomizePage(true);
    return;
  }
  if (keys & (ui::ssCtrl | ui::ssShift)) {
    if (randomizer) RandomizePatch(false);
    return;
  }
  AskSavePatch(AlterClick(sender), [this] {
    {
      TUpdateScope guard(*this);
      XPatch* p = ActivePatch;
      // The reset patch is named "Init.qb" in the folder of the previous one; no file is read
      // or written, and the name is one the program made up.
      p->PatchFile = grumlet::rtl::ExtractFilePath(p->PatchFile.Get()) + "Init.qb";
      ActiveMulti->MadeUpName.store(true);
      InitPatch(p, true);
      PreparePatch(p);
      UpdatePatchRates(p);
      UpdateDCFilters(p);
      UpdateDelay(p, true);
      if (Synthesizer) Synthesizer->AllocateVoices();
      AssignPatch(p);
      ActiveMulti->Modified.store(true);
      SaveAs = true;
      if (Synthesizer) Synthesizer->Modify();
    }
    Captioner();
  });
}

// ---- Load ----------------------------------------------------------------------------------------

void TEditorForm::LoadButtonClick(ui::TControl* sender) {
  if (!ActivePatch || !ActiveMulti) return;
  const bool readRandomizer = !(ui::CurrentShiftState() & ui::ssAlt);
  const uint32_t session = DialogSession;
  AskSavePatch(AlterClick(sender) || !readRandomizer, [this, readRandomizer, session] {
    if (session != DialogSession) return;
    ui::Dialogs::OpenFile(
        this, PatchDialog(false, ActivePatch->PatchFile),
        [this, readRandomizer, session](std::optional<std::string> chosen) {
          if (session != DialogSession || !chosen) return;
          const std::string path = *chosen;
          // Read outside the guard; only the take-over holds the audio thread off.
          auto loaded = std::make_unique<TLoadedPatch>();
          try {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec))
              throw PatchFileError("Patch file \"" + grumlet::rtl::ShownPath(path) + "\" not found.");
            ReadPatchFile(path, *loaded);
          } catch (const std::exception& e) {
            ReportPatchError(e.what());
            return;
          }
          {
            TUpdateScope guard(*this);
            XPatch* p = ActivePatch;
            TakeOverPatch(p, *loaded, path, readRandomizer);
            if (Synthesizer) Synthesizer->AllocateVoices();
            ActiveMulti->MadeUpName.store(false);
            AssignPatch(p);
            ActiveMulti->Modified.store(false);
            SaveAs = false;
            if (Synthesizer) Synthesizer->Modify();
            ActiveMulti->PlayNote();
          }
          Captioner();
        });
  });
}

// ---- Save ----------------------------------------------------------------------------------------

void TEditorForm::SaveButtonClick(ui::TControl* sender) {
  if (!ActivePatch || !ActiveMulti) return;
  const bool askName = AlterClick(sender) || (ui::CurrentShiftState() & ui::ssAlt);
  SavePatchWith(askName, {});
}

void TEditorForm::SavePatchWith(bool askName, std::function<void(bool)> then) {
  auto done = [then](bool saved) {
    if (then) then(saved);
  };
  // On the randomizer view the ranges typed into the fields go to the file with the patch.
  if (RandomizePage) RandomizePatch(true);
  // Writes the patch to path; answers false (and reports) when the file could not be written.
  auto write = [this](const std::string& path) -> bool {
    std::string text;
    {
      TWriterScope guard(*this);
      text = PatchFileText(ActivePatch);
    }
    try {
      SavePatchText(text, path);
    } catch (const std::exception& e) {
      ReportPatchError(e.what());
      return false;
    }
    // A host's undo that restores an older state naming this file finds what this instance wrote
    // and keeps the file as the patch's.
    TWriterScope guard(*this);
    if (Synthesizer) Synthesizer->RememberSavedFile(path, text);
    return true;
  };
  const std::string current = ActivePatch->PatchFile;
  if (!current.empty() && !askName && !SaveAs) {
    // Quick save: the host is not told, only the modified mark goes.
    if (!write(current)) return done(false);
    {
      TWriterScope guard(*this);
      ActiveMulti->Modified.store(false);
      SaveAs = false;
      ActiveMulti->MadeUpName.store(false);
    }
    Captioner();
    return done(true);
  }
  const uint32_t session = DialogSession;
  ui::Dialogs::SaveFile(this, PatchDialog(true, current),
                        [this, session, done, write](std::optional<std::string> chosen) {
                          if (session != DialogSession) return;
                          if (!chosen) return done(false);
                          const std::string path = *chosen;
                          if (!write(path)) return done(false);
                          {
                            TWriterScope guard(*this);
                            if (Synthesizer) Synthesizer->Modify();
                            ActivePatch->PatchFile = path;
                            ActiveMulti->MadeUpName.store(false);
                            ActiveMulti->Modified.store(false);
                            SaveAs = false;
                          }
                          if (PatchLabel) {
                            PatchLabel->SetCaption(grumlet::rtl::ExtractFileName(path));
                            PatchLabel->Repaint();
                          }
                          Captioner();
                          done(true);
                        });
}

// ---- The question before losing changes ----------------------------------------------------------

void TEditorForm::AskSavePatch(ui::TControl* sender) { AskSavePatch(AlterClick(sender), {}); }

void TEditorForm::AskSavePatch(bool askName, std::function<void()> then) {
  auto go = [then] {
    if (then) then();
  };
  if (!ActiveMulti || !ActivePatch || !ActiveMulti->Modified.load()) return go();
  const uint32_t session = DialogSession;
  // Yes saves and goes on, No goes on without saving; Cancel, Escape and closing the box (and
  // the fallback without a window to ask in) leave everything as it is.
  ui::Dialogs::AskYesNoCancel(
      this,
      "Do you want to save patch " +
          grumlet::rtl::ShownPath(grumlet::rtl::ExtractFileName(ActivePatch->PatchFile.Get())) + "?",
      [this, session, askName, go](ui::Dialogs::Reply reply) {
        if (session != DialogSession || reply == ui::Dialogs::Reply::Cancel) return;
        if (reply == ui::Dialogs::Reply::No) return go();
        // A save that was cancelled or failed keeps the changes: the action stops.
        SavePatchWith(askName, [go](bool saved) {
          if (saved) go();
        });
      });
}

}  // namespace grumlet::editor
