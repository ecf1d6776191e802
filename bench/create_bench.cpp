// Creating a synthesizer instance with and without its editor pages. Every instance builds its
// whole editor in its constructor (scanners and headless hosts create instances too), so the
// pages' share of the creation time matters. Prints milliseconds per instance and the ratio.
//   create_bench              in-process: no editor, and the toolkit building a page set of the
//                             real one's size (as many parameters as the synthesizer's editor
//                             registers, long combo lists, twins off)
//   create_bench Grumlet.so   also instances made through the plug-in's entry point
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "editor/EditorObject.h"
#include "editor/EditorUnit.h"
#include "editor/SynthEditorModel.h"
#include "plugin/EditorBridge.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;

namespace {

namespace vst = grumlet::vst;

intptr_t Host(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst::HostOpcode::Version ? 2400 : 0;
}

std::string LongList() {
  std::string s;
  for (int i = 0; i < 180; ++i) s += "Source " + std::to_string(i) + "#" + std::to_string(i) + "\n";
  return s;
}

// A page set of the real editor's size: blocks of a header and 11 controls (6 sliders, 3 combos of
// which one shows a long list, 2 buttons; 3 of them on the hidden layer), as many registrations as
// Target, the real editor's parameter count (the last block may be cut short).
class SizedEditor : public XInterface {
 public:
  static inline size_t Target = 0;
  explicit SizedEditor(XSynthesizer& synth) : XInterface(synth) {
    static const std::string list = LongList();
    XPatch& p = synth.Patch();
    FormModel = std::make_unique<SynthEditorModel>(&synth, synth.Multi.get(), &p);
    Model = FormModel.get();
    EditorForm = new TInterfaceForm(nullptr, Model);
    TInterfaceForm& f = *EditorForm;
    f.ParamList = this;
    f.RecordAddr = &p;
    f.PageBox = f.PagesPanel;
    for (int b = 0; Params.size() < Target; ++b) {
      f.X = (b % 4) * 155;
      f.Y = 0;
      f.AddSection("Block #" + std::to_string(b));
      const int lane = b % 4;
      const std::function<void()> controls[] = {
          [&] { f.AddSlider(&p.SubOscLevel[lane], "Level", 0, 1, 1e9, 1e9, ""); },
          [&] {
            f.AddPrimarySlider(&p.SubOscMix[lane], "Mix", -1, 1, 1e9, 1e9, "")->Curve = SliderCurve::Exp3;
          },
          [&] { f.AddHiddenSlider(&p.SubOscPW[lane], "PW", 0, 2, 1e9, 1e9, ""); },
          [&] { f.AddSlider(&p.SubOscDetune[lane], "Detune", 0, 100, -100, 200, ""); },
          [&] { f.AddIntegerSlider(&p.SubOscSuperSaws[lane], "Saws", 1, 16, 1, 16, ""); },
          [&] { f.AddHiddenSingleIntegerSlider(&p.SubOscSemitone[lane], "Semi", -24, 24, 1e9, 1e9, ""); },
          [&] { f.AddCombo(&p.ModSource[0][lane], "Source", list, false, "", 0, nullptr, false, true); },
          [&] {
            f.AddCombo(&p.SubOscSuperType[lane], "Type", "A\nB\nC\nD", false, "", 0, nullptr, false, false);
          },
          [&] {
            f.AddHiddenCombo(&p.FilterType[lane], "Filter", "LP\nHP\nBP", false, "", 0, nullptr, false,
                             false);
          },
          [&] { f.AddButton(&p.VoiceLfo[lane], "Voice"); },
          [&] { f.AddButton(&p.LfoClocked[lane], "Clocked"); },
      };
      for (const auto& add : controls)
        if (Params.size() < Target) add();
      f.MergeHiddenParams();
    }
  }
  static XEditorBridge* Make(XSynthesizer& synth) { return new SizedEditor(synth); }
};

template <typename F>
double MsPerCall(F make) {
  make();
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  auto now = start;
  do {
    make();
    ++calls;
    now = std::chrono::steady_clock::now();
  } while (now - start < std::chrono::milliseconds(1500) || calls < 5);
  return std::chrono::duration<double, std::milli>(now - start).count() / calls;
}

void CloseEffect(vst::AEffect* e) {
  if (e) e->dispatcher(e, vst::PluginOpcode::Close, 0, 0, nullptr, 0.0f);
}

}  // namespace

int main(int argc, char** argv) {
  BuildStartupTables();
  auto create = [] { CloseEffect((new XSynthesizer(&Host))->getAeffect()); };
  InstallSynthEditor();
  {
    auto* synth = new XSynthesizer(&Host);
    SizedEditor::Target = static_cast<XInterface*>(synth->getEditor())->Params.size();
    CloseEffect(synth->getAeffect());
  }
  SetEditorFactory(nullptr);
  const double bare = MsPerCall(create);
  SetEditorFactory(&SizedEditor::Make);
  const double paged = MsPerCall(create);
  SetEditorFactory(nullptr);
  int params = 0;
  {
    SetEditorFactory(&SizedEditor::Make);
    auto* synth = new XSynthesizer(&Host);
    params = static_cast<int>(static_cast<XInterface*>(synth->getEditor())->Params.size());
    CloseEffect(synth->getAeffect());
    SetEditorFactory(nullptr);
  }
  std::printf("%-52s %10s\n", "create an instance", "ms");
  std::printf("%-52s %10.3f\n", "without editor pages", bare);
  std::printf("%-52s %10.3f\n",
              ("with a toolkit page set (" + std::to_string(params) + " parameters)").c_str(), paged);
  std::printf("%-52s %10.2f\n", "ratio with / without", paged / bare);
  if (argc > 1) {
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto entry =
        lib ? reinterpret_cast<vst::AEffect* (*)(vst::HostCallback)>(dlsym(lib, "VSTPluginMain")) : nullptr;
    if (!entry) {
      std::fprintf(stderr, "cannot load %s\n", argv[1]);
      return 1;
    }
    const double plugin = MsPerCall([&] { CloseEffect(entry(&Host)); });
    std::printf("%-52s %10.3f\n", "through the plug-in's entry point", plugin);
    std::printf("%-52s %10.2f\n", "ratio entry point / without editor pages", plugin / bare);
  }
  return 0;
}
