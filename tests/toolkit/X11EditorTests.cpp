// The editor object's window through the X11 back end: open in a window of its own, idle,
// close and open again; the form and the controls' state survive. Skips without an X server.
#include <cstdlib>

#include "tests/support/ToolkitFixture.h"
#include "platform/ui/VstEditor.h"
#include "platform/ui/X11.h"

using namespace toolkit_test;
using namespace grumlet::engine;

TEST_F(EditorTest, OpensClosesAndReopensThroughTheKit) {
  if (!ui::X11Available()) GTEST_SKIP() << "no X server";
  XParamSlider* s = nullptr;
  Make([&](TInterfaceForm& f, XPatch& p) {
    f.AddSection("Osc 1");
    s = f.AddSlider(&p.SubOscLevel[0], "Level", 0, 1, NoExtRange, NoExtRange, "");
  });
  editor->Rectangle = {0, 0, 557, 624};
  vst::ERect* r = nullptr;
  ASSERT_EQ(e->dispatcher(e, vst::PluginOpcode::EditGetRect, 0, 0, &r, 0.0f), 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->right, 624);
  EXPECT_EQ(r->bottom, 557);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(e->dispatcher(e, vst::PluginOpcode::EditOpen, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(form->ClientWidth(), 624);
    EXPECT_TRUE(form->Visible());
    synth->Patch().SubOscLevel[0] = 0.25f + round * 0.5f;
    editor->PatchReplaced();
    for (int i = 0; i < 5; ++i) e->dispatcher(e, vst::PluginOpcode::EditIdle, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(s->Value, 0.25f + round * 0.5f);
    e->dispatcher(e, vst::PluginOpcode::EditClose, 0, 0, nullptr, 0.0f);
    EXPECT_FALSE(form->Visible());
  }
}

// Without an X server the open fails cleanly: no window, the form stays hidden, the bridge works.
TEST_F(EditorTest, OpenWithoutAnXServerFailsCleanly) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":99999", 1);
  Make([&](TInterfaceForm& f, XPatch& p) {
    f.AddSection("Osc 1");
    f.AddSlider(&p.SubOscLevel[0], "Level", 0, 1, NoExtRange, NoExtRange, "");
  });
  EXPECT_EQ(e->dispatcher(e, vst::PluginOpcode::EditOpen, 0, 0, nullptr, 0.0f), 0);
  EXPECT_FALSE(form->Visible());
  e->dispatcher(e, vst::PluginOpcode::EditIdle, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, vst::PluginOpcode::EditClose, 0, 0, nullptr, 0.0f);
  e->setParameter(e, 2, 0.5f);
  EXPECT_EQ(synth->Patch().SubOscLevel[0], 0.5f);
  if (saved)
    setenv("DISPLAY", keep.c_str(), 1);
  else
    unsetenv("DISPLAY");
}
