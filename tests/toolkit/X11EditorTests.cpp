// The editor object's window through the X11 back end: open in a window of its own, idle,
// close and open again; the form and the controls' state survive. Skips without an X server.
#include "ToolkitFixture.h"
#include "platform/ui/VstEditor.h"
#include "platform/ui/X11.h"

using namespace toolkit_test;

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
