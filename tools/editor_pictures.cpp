// Writes PNG pictures of the synthesizer's editor, drawn by the headless back end from the
// default patch: each of the four pages and the randomizer view of the first page. The pictures
// in the README come from here (scripts/pictures.sh).
//
// Usage: editor_pictures OUTDIR
// Settings and the default patch are read from an empty folder of our own, so the pictures show
// the built-in defaults whatever lies beside the plug-in on this machine; the randomizer view
// needs the Randomizer setting, written there for the second instance.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "editor/EditorUnit.h"
#include "platform/ui/Headless.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;

namespace {

intptr_t Host(grumlet::vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == grumlet::vst::HostOpcode::Version ? 2400 : 0;
}

// A synthesizer whose editor is shown headless; closed again when it goes.
struct Instance {
  XSynthesizer* synth = nullptr;
  TEditorForm* form = nullptr;
  std::unique_ptr<ui::HeadlessDisplay> display;

  bool Make() {
    synth = new XSynthesizer(&Host);
    auto* editor = dynamic_cast<XEditor*>(synth->getEditor());
    form = editor ? editor->Form() : nullptr;
    if (!form) return false;
    display = std::make_unique<ui::HeadlessDisplay>();
    display->Show(*form);
    display->Idle();
    return true;
  }
  bool Save(const std::string& path) {
    display->Idle();
    const bool ok = display->SavePng(*form, path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
  }
  ~Instance() {
    display.reset();
    if (synth)
      synth->getAeffect()->dispatcher(synth->getAeffect(), grumlet::vst::PluginOpcode::Close, 0, 0, nullptr,
                                      0.0f);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: editor_pictures OUTDIR\n");
    return 2;
  }
  const std::string out = std::string(argv[1]) + "/";
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  const std::filesystem::path settings =
      std::filesystem::temp_directory_path() / ("grumlet-pictures-" + std::to_string(::getpid()));
  std::filesystem::create_directories(settings, ec);
  if (ec) {
    std::fprintf(stderr, "error: cannot make %s: %s\n", settings.c_str(), ec.message().c_str());
    return 1;
  }
  ModuleDir = settings.string() + "/";
  BuildStartupTables();
  InstallSynthEditor();
  bool ok = true;
  {
    Instance a;
    if (!a.Make()) return 1;
    static const char* names[PageCount] = {"page1-oscillators", "page2-filters", "page3-envelopes",
                                           "page4-modulation"};
    for (int p = 0; p < PageCount; ++p) {
      // The first page is up at the start; a click on the tab of the page shown would switch
      // every page to its hidden layer.
      if (p != OscPage) a.form->ActivatePage(static_cast<TPage>(p));
      ok = a.Save(out + names[p] + ".png") && ok;
    }
  }
  {
    std::ofstream(settings / "Grumlet.ini") << "[Editor]\nRandomizer=1\n";
    Instance b;
    if (!b.Make()) return 1;
    // Alt and a click on Init show the view; this is what that click does.
    b.form->ShowRandomizePage(true);
    ok = b.Save(out + "randomizer-view.png") && ok;
  }
  std::filesystem::remove_all(settings, ec);
  return ok ? 0 : 1;
}
