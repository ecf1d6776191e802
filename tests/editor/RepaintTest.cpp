// What the open editor repaints when the host moves a parameter: the control's own rectangle,
// the patch label only when its text changed, nothing for a control on a page not shown; and the
// picture painted in these parts is the picture painted whole.
#include <gtest/gtest.h>
#include <cairo.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "editor/EditorUnit.h"
#include "platform/ui/Headless.h"
#include "tests/support/RectPrint.h"
#include "tests/support/SynthEditorFixture.h"

namespace {

namespace op = grumlet::vst::PluginOpcode;

class RepaintTest : public SynthEditorTest {
 protected:
  void SetUp() override {
    testhost::ResetHost();
    ASSERT_NO_FATAL_FAILURE(MakeSynth());
    display.Show(*form);
    display.Idle();
    display.TakeShown(*form);
  }
  void TearDown() override {
    display.Hide(*form);
    synth->getAeffect()->dispatcher(synth->getAeffect(), op::Close, 0, 0, nullptr, 0.0f);
  }
  static ui::TRect OnForm(const ui::TControl* c) {
    const ui::TPoint p = c->ClientToForm({0, 0});
    return ui::Bounds(p.X, p.Y, c->Width(), c->Height());
  }
  static std::vector<ui::TRect> Sorted(std::vector<ui::TRect> v) {
    std::sort(v.begin(), v.end(), [](const ui::TRect& a, const ui::TRect& b) {
      return std::tie(a.Top, a.Left, a.Bottom, a.Right) < std::tie(b.Top, b.Left, b.Bottom, b.Right);
    });
    return v;
  }
  XParamSlider* Slider(const std::string& name) {
    const int32_t i = editor->IndexOfParam(name);
    EXPECT_GE(i, 0) << name;
    return i < 0 ? nullptr : dynamic_cast<XParamSlider*>(editor->Params[static_cast<size_t>(i)].second);
  }
  // The host sets a parameter; the editor's next idle pass answers what it showed.
  std::vector<ui::TRect> HostChange(const std::string& name, float value) {
    grumlet::vst::AEffect* e = synth->getAeffect();
    e->setParameter(e, editor->IndexOfParam(name), value);
    display.Idle();
    const ui::TDamage shown = display.TakeShown(*form);
    return Sorted({shown.begin(), shown.end()});
  }
  std::vector<unsigned char> Image() {
    cairo_surface_t* s = form->Surface();
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    return {d, d + cairo_image_surface_get_stride(s) * cairo_image_surface_get_height(s)};
  }

  ui::HeadlessDisplay display;
};

TEST_F(RepaintTest, HostChangeRepaintsItsSliderAndTheLabelOnlyWhenItsTextChanged) {
  XParamSlider* volume = Slider("Voice.AmpVolume");
  XParamSlider* level = Slider("Osc1.Level");
  XParamSlider* cutoff = Slider("Filter1.Cutoff");
  ASSERT_TRUE(volume && level && cutoff);
  ASSERT_TRUE(volume->Slider->Showing() && level->Slider->Showing());
  ASSERT_FALSE(cutoff->Slider->Showing()) << "Filter1.Cutoff should lie on a page not shown";
  ASSERT_NE(form->PatchLabel, nullptr);
  const std::string unmarked = form->PatchLabel->Caption();
  const ui::TRect label = OnForm(form->PatchLabel);
  const struct {
    const char* parameter;
    float value;
    std::vector<ui::TRect> shown;
  } cases[] = {
      // The first change marks the patch modified: the label's text changes.
      {"Voice.AmpVolume", 0.3f, Sorted({OnForm(volume->Slider), label})},
      {"Voice.AmpVolume", 0.7f, {OnForm(volume->Slider)}},
      {"Osc1.Level", 0.2f, {OnForm(level->Slider)}},
      {"Voice.AmpVolume", 0.7f, {OnForm(volume->Slider)}},  // the same value: still re-read and shown
      {"Filter1.Cutoff", 0.25f, {}},
      {"Filter1.Cutoff", 0.75f, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.parameter) + " " + std::to_string(c.value));
    EXPECT_EQ(HostChange(c.parameter, c.value), c.shown);
  }
  EXPECT_EQ(form->PatchLabel->Caption(), "*" + unmarked);

  // The picture painted in these parts is the one a full repaint gives; the page not shown
  // shows the value the host set once it is chosen.
  const std::vector<unsigned char> parts = Image();
  form->PaintAll();
  EXPECT_TRUE(parts == Image()) << "the parts painted differ from a full repaint";
  form->ActivatePage(FilterPage);
  display.Idle();
  EXPECT_TRUE(cutoff->Slider->Showing());
  EXPECT_FLOAT_EQ(cutoff->Value, cutoff->PatchValue());
}

}  // namespace
