// A test whose synthesizers are made in-process with the synthesizer's own editor, talking to
// the tests' host callback.
#pragma once

#include <gtest/gtest.h>

#include "editor/EditorUnit.h"
#include "engine/DspTables.h"
#include "tests/support/PluginFixture.h"
#include "plugin/SynthUnit.h"

using namespace grumlet::engine;
using namespace grumlet::plugin;
using namespace grumlet::toolkit;
using namespace grumlet::editor;

class SynthEditorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BuildStartupTables();
    InstallSynthEditor();
  }
  // A synthesizer with its editor and the editor's form (call under ASSERT_NO_FATAL_FAILURE).
  void MakeSynth() {
    synth = new XSynthesizer(&testhost::HostCallback);
    editor = dynamic_cast<XEditor*>(synth->getEditor());
    ASSERT_NE(editor, nullptr);
    form = editor->Form();
  }

  XSynthesizer* synth = nullptr;
  XEditor* editor = nullptr;
  TEditorForm* form = nullptr;
};
