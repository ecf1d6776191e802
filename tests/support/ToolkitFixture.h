// A small form for the toolkit's tests: built with the page builder over a fake model (no
// synthesizer), with the host-parameter list the builder fills, so the host's parameter calls
// reach the controls as they do in the plug-in. The form's layout is whatever the test builds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/FakeEditorModel.h"
#include "toolkit/InterfaceUnit.h"

using namespace grumlet::toolkit;

namespace toolkit_test {

// A page box with the twin box the randomizer's range fields go into, as the page the builders
// fill next.
inline void UseTwinPageBoxes(TInterfaceForm& f) {
  auto* box = new XScrollBox(&f);
  box->SetParent(f.PagesPanel);
  box->SlaveBox = new XScrollBox(&f);
  box->SlaveBox->SetParent(f.PagesPanel);
  f.PageBox = box;
}

// The form over the fake model; built by each test (after it set the model's settings).
class EditorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    delete form;
    form = nullptr;
  }
  void Make(const std::function<void(TInterfaceForm&, FakeRecord&)>& build) {
    params.Model = &model;
    form = new TInterfaceForm(nullptr, &model);
    form->ParamList = &params;
    form->RecordAddr = &model.Record;
    form->PageBox = form->PagesPanel;
    if (build) build(*form, model.Record);
    form->MergeHiddenParams();
  }
  std::string Name(int32_t i) { return params.GetParamName(i); }
  std::string Display(int32_t i) { return params.GetParamDisplay(i); }
  float Get(int32_t i) { return params.GetParam(i); }
  void Set(int32_t i, float v) { params.SetParam(i, v); }

  FakeEditorModel model;
  HostParamList params;
  TInterfaceForm* form = nullptr;
};

}  // namespace toolkit_test
