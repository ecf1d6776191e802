// A test whose synthesizers are made in-process with the synthesizer's own editor, talking to
// the tests' host callback.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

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

  // Runs `row` for each case of a table, each from the state a new test starts from: between rows
  // the fixture's TearDown and SetUp run, however the row before ended (a failed ASSERT ends its
  // row alone).
  template <class Cases, class Row>
  void ForEachRow(const Cases& cases, Row row) {
    bool first = true;
    for (const auto& c : cases) {
      if (!first) {
        TearDown();
        SetUp();
      }
      first = false;
      row(c);
    }
  }
  template <class Case, class Row>
  void ForEachRow(std::initializer_list<Case> cases, Row row) {
    ForEachRow<std::initializer_list<Case>, Row>(cases, row);
  }

  XSynthesizer* synth = nullptr;
  XEditor* editor = nullptr;
  TEditorForm* form = nullptr;
};
