// Widgets: tree and ownership, alignment, painting of each kind, edit and list box behaviour,
// dirty marking from another thread, clipboard.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/ui/Display.h"
#include "platform/ui/Headless.h"
#include "platform/ui/StdCtrls.h"
#include "tests/support/RectPrint.h"

namespace ui {
namespace {

// Counts live instances, so the test can see which objects the owner and parent chains free.
struct Counted : TPaintBox {
  static int alive;
  explicit Counted(TComponent* o) : TPaintBox(o) { ++alive; }
  ~Counted() override { --alive; }
};
int Counted::alive = 0;

TEST(WidgetTests, TreeOwnerFreesWhatItOwnsAndParentsFreeTheirChildren) {
  {
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    auto* owned = new Counted(&form);  // owned by the form, placed on the panel
    owned->SetParent(panel);
    new Counted(&form);  // owned, never placed
    auto* unowned = new Counted(nullptr);
    unowned->SetParent(panel);  // no owner: its parent frees it
    EXPECT_EQ(Counted::alive, 3);
    delete owned;
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(panel->ControlCount(), 1);
    EXPECT_EQ(form.Components().size(), 2u);
  }
  // At the end of scope the form frees what it owns and the panel frees its unowned child, so none
  // are left.
  EXPECT_EQ(Counted::alive, 0);
}

TEST(WidgetTests, TreePanelsAlignTopBottomAndClient) {
  TForm form(nullptr);
  form.SetClientSize(766, 592);
  auto* tabs = new TPanel(&form);
  tabs->SetParent(&form);
  tabs->SetHeight(19);
  tabs->SetAlign(TAlign::alTop);
  auto* pages = new TPanel(&form);
  pages->SetParent(&form);
  pages->SetAlign(TAlign::alClient);
  // The top panel takes its 19 px height across the full width, and the client panel fills the
  // remaining 592-19 rows.
  EXPECT_EQ(tabs->BoundsRect(), Rect(0, 0, 766, 19));
  EXPECT_EQ(pages->BoundsRect(), Rect(0, 19, 766, 592));
  // The tab strip moved to the bottom and one pixel taller.
  tabs->SetHeight(20);
  tabs->SetAlign(TAlign::alBottom);
  // At the bottom the 20 px strip starts at 592-20 = 572. After the resize the client panel is
  // 557-20 = 537 tall.
  EXPECT_EQ(tabs->BoundsRect(), Rect(0, 572, 766, 592));
  EXPECT_EQ(pages->BoundsRect(), Rect(0, 0, 766, 572));
  form.SetClientSize(624, 557);
  EXPECT_EQ(pages->BoundsRect(), Rect(0, 0, 624, 537));
}

TEST(WidgetTests, TreeParentColourAndFontFollowTheParent) {
  TForm form(nullptr);
  form.SetColor(0x202020);
  TFont f;
  f.Name = "Arial";
  f.Height = -12;
  f.Color = 0x22D6F6;
  form.SetFont(f);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  // The panel follows the form's colour. The label is placed on the panel and the test expects it
  // to take the same colour and the form's font colour.
  panel->SetParentColor(true);
  auto* label = new TLabel(&form);
  label->SetParent(panel);
  EXPECT_EQ(panel->Color(), 0x202020u);
  EXPECT_EQ(label->Color(), 0x202020u);
  EXPECT_EQ(label->Font().Color, 0x22D6F6u);
  // Changing the form's colour reaches the label through the panel, while setting the label's own
  // colour turns ParentColor off.
  form.SetColor(0x101010);
  EXPECT_EQ(label->Color(), 0x101010u);
  label->SetColor(clRed);
  EXPECT_FALSE(label->ParentColor());
}

TEST(WidgetTests, TreeScreenCoordinates) {
  HeadlessDisplay display;
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 20, 100, 100);
  auto* box = new TPaintBox(&form);
  box->SetParent(panel);
  box->SetBounds(5, 6, 10, 10);
  // Screen position adds the form origin 300,200, the panel offset 10,20 and the box offset 5,6 to
  // the point 1,2, which gives 316,228.
  display.Show(form, 300, 200);
  EXPECT_EQ(box->ClientToScreen({1, 2}), (TPoint{316, 228}));
  EXPECT_EQ(box->ScreenToClient({316, 228}), (TPoint{1, 2}));
  display.MouseMove(form, 15, 26);
  // The pointer at form point 15,26 maps to 300+15, 200+26 = 315,226.
  EXPECT_EQ(Screen::PointerPos(box), (TPoint{315, 226}));
  EXPECT_TRUE(Screen::WarpPointer(box, {0, 1079}));
  EXPECT_EQ(Screen::PointerPos(box), (TPoint{0, 1079}));
  // With warping disallowed, WarpPointer reports failure. Height and WorkArea answer a 1920x1080
  // screen with 40 px taken off the bottom of the work area.
  display.AllowWarp = false;
  EXPECT_FALSE(Screen::WarpPointer(box, {5, 5}));
  EXPECT_EQ(Screen::Height(box), 1080);
  EXPECT_EQ(Screen::WorkArea(box), Rect(0, 0, 1920, 1040));
  display.Hide(form);
  EXPECT_EQ(Screen::Height(box), 1080);  // not shown: the fixed screen
}

TEST(WidgetTests, PaintEachWidgetKindDrawsIntoTheFormImage) {
  HeadlessDisplay display;
  TForm form(nullptr);
  form.SetClientSize(300, 200);
  form.SetColor(0x202020);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->BevelOuter = TBevelCut::bvNone;
  panel->SetColor(0x404040);
  panel->SetBounds(0, 0, 300, 20);
  auto* box = new TPaintBox(&form);
  box->SetParent(&form);
  box->SetBounds(10, 30, 20, 20);
  // The paint handler only frames the client rectangle in red, so its border is red and its inside
  // shows the form colour.
  box->OnPaint = [](TControl* c) {
    c->Canvas.Brush.Color = clRed;
    c->Canvas.FrameRect(c->ClientRect());
  };
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetCaption("Label");
  label->SetLeft(40);
  label->SetTop(30);
  label->SetColor(clBlue);
  auto* button = new TBitBtn(&form);
  button->SetParent(&form);
  button->SetKind(TBitBtnKind::bkOK);
  button->SetBounds(100, 30, 80, 24);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetBounds(10, 60, 100, 21);
  edit->SetText("12.5");
  auto* list = new TListBox(&form);
  list->SetParent(&form);
  list->SetBounds(10, 90, 120, 60);
  list->Items = {"one", "two", "three"};
  list->ItemsChanged();
  list->SetItemIndex(1);
  display.Show(form);

  EXPECT_EQ(display.Pixel(form, 5, 5), 0x404040u);    // panel
  EXPECT_EQ(display.Pixel(form, 5, 25), 0x202020u);   // form
  EXPECT_EQ(display.Pixel(form, 10, 30), clRed);      // paint box frame
  EXPECT_EQ(display.Pixel(form, 15, 35), 0x202020u);  // paint box inside: the form shows through
  EXPECT_EQ(display.Pixel(form, 40, 30), clBlue);     // label background
  EXPECT_EQ(display.Pixel(form, 101, 31), clWhite);   // button's light bevel
  EXPECT_EQ(display.Pixel(form, 105, 35), ColorToRGB(clBtnFace));
  EXPECT_EQ(display.Pixel(form, 10, 60), ColorToRGB(clBtnShadow));  // edit frame
  EXPECT_EQ(display.Pixel(form, 108, 70), clWhite);
  // Row 1 starts after the list top at 90, the 2 px border and one row height; the extra 1 px
  // lands inside that selected row.
  int rowY = 90 + 2 + list->RowHeight() + 1;  // second row, selected
  EXPECT_EQ(display.Pixel(form, 12 + 100, rowY), ColorToRGB(clHighlight));
  // Writes the picture into gtest's temporary directory; the test expects the write to succeed.
  EXPECT_TRUE(display.SavePng(form, ::testing::TempDir() + "/widgets.png"));
  display.Hide(form);
}

// Copies the damage rectangles and sorts them by top, left, bottom and right, so lists compare
// regardless of the order in which they are stored.
std::vector<TRect> Rects(const TDamage& d) {
  std::vector<TRect> v(d.begin(), d.end());
  std::sort(v.begin(), v.end(), [](const TRect& a, const TRect& b) {
    return std::tie(a.Top, a.Left, a.Bottom, a.Right) < std::tie(b.Top, b.Left, b.Bottom, b.Right);
  });
  return v;
}

TEST(WidgetTests, PaintOnlyDamagedPartsAreRepainted) {
  TForm form(nullptr);
  form.SetClientSize(100, 100);
  int paintsA = 0, paintsC = 0;
  auto* a = new TPaintBox(&form);
  a->SetParent(&form);
  a->SetBounds(0, 0, 10, 10);
  a->OnPaint = [&](TControl*) { ++paintsA; };
  auto* b = new TPaintBox(&form);
  b->SetParent(&form);
  b->SetBounds(50, 50, 10, 10);
  auto* c = new TPaintBox(&form);  // between b and d: inside their bounding box
  c->SetParent(&form);
  c->SetBounds(65, 65, 10, 10);
  c->OnPaint = [&](TControl*) { ++paintsC; };
  auto* d = new TPaintBox(&form);
  d->SetParent(&form);
  d->SetBounds(80, 80, 10, 10);
  // PaintAll paints every control and records the whole 100x100 client as painted.
  form.PaintAll();
  EXPECT_EQ(form.TakePainted().BoundingBox(), Rect(0, 0, 100, 100));
  EXPECT_EQ(paintsA, 1);
  EXPECT_EQ(paintsC, 1);
  // c at 65..75 lies inside the 50..90 box around b and d but in neither rectangle, so a paint
  // that keeps the rectangles apart leaves c alone. a and c count their paints; b and d have no
  // handlers.
  b->Invalidate();
  d->Invalidate();
  const std::vector<TRect> both{Rect(50, 50, 60, 60), Rect(80, 80, 90, 90)};
  EXPECT_EQ(Rects(form.PaintPending()), both);
  EXPECT_EQ(paintsA, 1);
  EXPECT_EQ(paintsC, 1) << "a control between two damaged ones was painted";
  // PaintPending paints what is pending and clears it, so a second call finds nothing.
  EXPECT_TRUE(form.PaintPending().Empty());
  // What was painted waits for the back end to show it, once.
  EXPECT_EQ(Rects(form.TakePainted()), both);
  // TakePainted hands over the painted rectangles and clears them, so a second call returns an
  // empty list.
  EXPECT_TRUE(form.TakePainted().Empty());
}

// The damage list: rectangles apart stay apart; one inside another adds nothing; overlapping ones
// merge into their bounding box (which may then swallow others); a full list merges the newcomer
// where the bounding box grows least; empty and off-form parts add nothing.
TEST(WidgetTests, PaintDamageListKeepsFewRectangles) {
  // Capacity rectangles, each 10 px wide and spaced 20 px apart, so that no two touch.
  std::vector<TRect> apart;
  for (int i = 0; i < TDamage::Capacity; ++i) apart.push_back(Bounds(i * 20, 0, 10, 10));
  std::vector<TRect> fullPlusNear = apart;
  // The extra rectangle starts 12 px right of the last one's left edge, leaving a 2 px gap. With
  // the list full it merges with that nearest one into Left..Left+22.
  fullPlusNear.push_back(Bounds(apart.back().Left + 12, 0, 10, 10));  // beside the last one
  std::vector<TRect> fullMerged(apart.begin(), apart.end() - 1);
  fullMerged.push_back(Rect(apart.back().Left, 0, apart.back().Left + 22, 10));
  const struct {
    const char* what;
    std::vector<TRect> added;
    std::vector<TRect> listed;
  } cases[] = {
      {"apart",
       {Bounds(0, 0, 10, 10), Bounds(50, 50, 10, 10)},
       {Bounds(0, 0, 10, 10), Bounds(50, 50, 10, 10)}},
      {"inside", {Bounds(0, 0, 40, 40), Bounds(10, 10, 5, 5)}, {Bounds(0, 0, 40, 40)}},
      {"around", {Bounds(10, 10, 5, 5), Bounds(0, 0, 40, 40)}, {Bounds(0, 0, 40, 40)}},
      {"overlapping", {Bounds(0, 0, 20, 20), Bounds(10, 10, 20, 20)}, {Rect(0, 0, 30, 30)}},
      {"merged box swallows another",
       {Bounds(0, 0, 10, 10), Bounds(20, 20, 10, 10), Bounds(5, 5, 20, 20), Bounds(60, 60, 5, 5)},
       {Rect(0, 0, 30, 30), Bounds(60, 60, 5, 5)}},
      {"touching edges stay apart",
       {Bounds(0, 0, 10, 10), Bounds(10, 0, 10, 10)},
       {Bounds(0, 0, 10, 10), Bounds(10, 0, 10, 10)}},
      {"full list", apart, apart},
      {"full list, one more", fullPlusNear, fullMerged},
      {"empty", {Rect(5, 5, 5, 9), Rect(0, 0, 0, 0), Rect(9, 9, 3, 3)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDamage d;
    for (const TRect& r : c.added) d.Add(r);
    // The expected rectangles go through a fresh TDamage as well, so both sides are compared in
    // the same form.
    std::vector<TRect> expected = c.listed;
    TDamage e;
    for (const TRect& r : expected) e.Add(r);
    EXPECT_EQ(Rects(d), Rects(e));
    EXPECT_EQ(d.Count(), static_cast<int>(expected.size()));
    // Count never goes over Capacity, even after a merge.
    EXPECT_LE(d.Count(), TDamage::Capacity);
    // Everything added is covered.
    for (const TRect& r : c.added)
      for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
          EXPECT_TRUE(std::any_of(d.begin(), d.end(), [&](const TRect& q) { return q.Contains(x, y); }))
              << x << "," << y;
  }
  // A form clips what it is given to its client area.
  TForm form(nullptr);
  // PaintAll first, so only the three rectangles added below decide what is pending. The first is
  // clipped to 0,0,5,5, the second to 45,30,50,40, and the third lies wholly outside and adds
  // nothing.
  form.SetClientSize(50, 40);
  form.PaintAll();
  form.AddDamage(Rect(-10, -10, 5, 5));
  form.AddDamage(Rect(45, 30, 90, 90));
  form.AddDamage(Rect(60, 60, 70, 70));
  EXPECT_EQ(Rects(form.PendingDamage()), (std::vector<TRect>{Rect(0, 0, 5, 5), Rect(45, 30, 50, 40)}));
}

// A picture painted in parts (several damaged rectangles, merged and not) is the picture painted
// whole, byte for byte.
TEST(WidgetTests, PaintInPartsGivesTheWholePicture) {
  // Twelve 47x30 labels in a 4x3 grid, with x = (i%4)*48+2 and y = (i/4)*38+3. Label 4 moves by
  // 7,5 from 2,41, so its right edge at 56 overlaps label 5, which starts at x 50.
  HeadlessDisplay display;
  TForm form(nullptr);
  form.SetClientSize(200, 120);
  form.SetColor(clBtnFace);
  std::vector<TLabel*> labels;
  for (int i = 0; i < 12; ++i) {
    auto* l = new TLabel(&form);
    l->SetParent(&form);
    l->SetAutoSize(false);
    l->SetBounds((i % 4) * 48 + 2, (i / 4) * 38 + 3, 47, 30);
    l->SetCaption("Label " + std::to_string(i));
    labels.push_back(l);
  }
  display.Show(form);
  // Idle paints the pending damage, so the first full paint is done before the changes are made.
  display.Idle();
  // Changes the captions of labels 0, 3, 6 and 9 only, so the damage forms separate rectangles.
  for (int i = 0; i < 12; i += 3) labels[static_cast<size_t>(i)]->SetCaption("Changed " + std::to_string(i));
  labels[4]->SetBounds(labels[4]->Left() + 7, labels[4]->Top() + 5, 47, 30);  // overlaps its neighbours
  display.Idle();
  cairo_surface_t* parts = form.Surface();
  const int stride = cairo_image_surface_get_stride(parts), height = cairo_image_surface_get_height(parts);
  // Copies stride*height bytes after the partial repaint, before PaintAll draws the whole picture
  // over the same surface for comparison.
  const std::vector<unsigned char> inParts(cairo_image_surface_get_data(parts),
                                           cairo_image_surface_get_data(parts) + stride * height);
  form.PaintAll();
  const std::vector<unsigned char> whole(cairo_image_surface_get_data(form.Surface()),
                                         cairo_image_surface_get_data(form.Surface()) + stride * height);
  EXPECT_TRUE(inParts == whole);
  display.Hide(form);
}

TEST(WidgetTests, PaintBuildingManyWidgetsNeedsNoDisplay) {
  TForm form(nullptr);
  form.SetClientSize(624, 557);
  // 400 labels are placed in four columns 155 px apart and rows 5 px apart. PaintAll runs although
  // the form was never shown.
  for (int i = 0; i < 400; ++i) {
    auto* l = new TLabel(&form);
    l->SetParent(&form);
    l->SetCaption("Control " + std::to_string(i));
    l->SetLeft((i % 4) * 155);
    l->SetTop((i / 4) * 5);
  }
  EXPECT_EQ(form.ControlCount(), 400);
  form.PaintAll();
  EXPECT_EQ(form.GetDisplay(), nullptr);
}

// A control whose value another thread writes: the editor thread re-reads it when dirty.
struct Shared : TPaintBox {
  // The other thread writes this atomic value. shown is read and written only by Reread and Paint
  // on the editor thread.
  std::atomic<TColor> value{clBlack};
  TColor shown = clBlack;
  int rereads = 0;
  explicit Shared(TComponent* o) : TPaintBox(o) {}
  // Copies the latest value for Paint to use and counts how many times it is read again; the true
  // result is what the test relies on to get a repaint.
  bool Reread() override {
    shown = value.load();
    ++rereads;
    return true;
  }
  void Paint() override {
    Canvas.Brush.Color = shown;
    Canvas.FillRect(ClientRect());
  }
};

TEST(WidgetTests, DirtyAnotherThreadMarksTheEditorThreadRepaints) {
  HeadlessDisplay display;
  TForm form(nullptr);
  auto* c = new Shared(&form);
  c->SetParent(&form);
  c->SetBounds(0, 0, 10, 10);
  display.Show(form);
  EXPECT_EQ(display.Pixel(form, 5, 5), clBlack);
  // Marks the control dirty 1000 times, and only the last store is green, so the final pixel shows
  // that the last write was read.
  std::thread t([&] {
    for (int i = 0; i < 1000; ++i) {
      c->value.store(i == 999 ? clGreen : clRed);
      c->MarkDirty();
    }
  });
  // The editor thread keeps running its idle work meanwhile.
  for (int i = 0; i < 100; ++i) display.Idle();
  t.join();
  // One Idle after the join picks up the last green store and clears Dirty. A further Idle must
  // read nothing again.
  display.Idle();
  EXPECT_EQ(display.Pixel(form, 5, 5), clGreen);
  EXPECT_FALSE(c->Dirty());
  int n = c->rereads;
  display.Idle();
  EXPECT_EQ(c->rereads, n);  // nothing dirty: no more re-reads
  display.Hide(form);
}

// ---------------------------------------------------------------- edit

struct WidgetTestsEditBox : ::testing::Test {
  // A 150x21 field at 10,10 that has the focus, so the keys the display sends reach it.
  HeadlessDisplay display;
  TForm form{nullptr};
  TEdit* edit = new TEdit(&form);
  void SetUp() override {
    form.SetClientSize(200, 60);
    edit->SetParent(&form);
    edit->SetBounds(10, 10, 150, 21);
    display.Show(form);
    edit->SetFocus();
  }
  void TearDown() override { display.Hide(form); }
};

TEST_F(WidgetTestsEditBox, TypesAndEditsWithSelection) {
  display.Type(form, "hello world");
  EXPECT_EQ(edit->Text(), "hello world");
  // Two Shift+Left presses select the last two characters, "ld", and typing replaces the
  // selection.
  display.Key(form, vk::Left, ssShift);
  display.Key(form, vk::Left, ssShift);
  EXPECT_EQ(edit->SelText(), "ld");
  display.Type(form, "LD");
  EXPECT_EQ(edit->Text(), "hello worLD");
  display.Key(form, vk::Home);
  display.Key(form, vk::Delete);
  // Home then Delete removes the leading "h"; End then Backspace removes the last "D".
  display.Key(form, vk::End);
  display.Key(form, vk::Back);
  EXPECT_EQ(edit->Text(), "ello worL");
  display.Key(form, vk::Home);
  display.Key(form, vk::Right, ssShift);
  // Backspace with the one-character selection deletes just that "e" and leaves the caret at 0.
  display.Key(form, vk::Back);
  EXPECT_EQ(edit->Text(), "llo worL");
  EXPECT_EQ(edit->CaretPos(), 0);
}

TEST_F(WidgetTestsEditBox, ClipboardCopyCutPaste) {
  edit->SetText("abc");
  edit->SelectAll();
  display.Key(form, 'C', ssCtrl);
  EXPECT_EQ(Clipboard::GetText(), "abc");
  display.Key(form, vk::End);
  display.Key(form, 'V', ssCtrl);
  EXPECT_EQ(edit->Text(), "abcabc");
  Clipboard::SetText("line one\nline two");
  // Shift+Insert pastes, and only "line one", the text before the newline, goes in.
  display.Key(form, vk::Insert, ssShift);
  EXPECT_EQ(edit->Text(), "abcabcline one");
  edit->SetSelStart(0);
  edit->SetSelLength(3);
  // Ctrl+X removes the first three characters and puts them on the clipboard.
  display.Key(form, 'X', ssCtrl);
  EXPECT_EQ(edit->Text(), "abcline one");
  EXPECT_EQ(Clipboard::GetText(), "abc");
}

struct DigitsOnly : TEdit {
  using TEdit::TEdit;
  // The paste goes through TEdit first, then every non-digit is removed from the whole text;
  // SetText runs only when something was removed.
  void PasteFromClipboard() override {
    TEdit::PasteFromClipboard();
    std::string t, s = Text();
    for (char c : s)
      if (c >= '0' && c <= '9') t += c;
    if (t != s) SetText(t);
  }
  void KeyPress(char32_t& key) override {
    // Printable non-digits become 0 before TEdit sees them, while characters below 32 pass on
    // unchanged.
    if (key >= 32 && !(key >= '0' && key <= '9')) key = 0;
    TEdit::KeyPress(key);
  }
};

TEST(WidgetTests, EditHooksKeyAndPasteHooksFilter) {
  HeadlessDisplay display;
  TForm form(nullptr);
  auto* edit = new DigitsOnly(&form);
  edit->SetParent(&form);
  display.Show(form);
  edit->SetFocus();
  // Typing "1a2b" keeps "12"; pasting "3x4" at the end gives "123x4", which the filter turns into
  // "1234".
  display.Type(form, "1a2b");
  EXPECT_EQ(edit->Text(), "12");
  Clipboard::SetText("3x4");
  display.Key(form, 'V', ssCtrl);
  EXPECT_EQ(edit->Text(), "1234");
  display.Hide(form);
}

TEST_F(WidgetTestsEditBox, MouseSelectsAndDoubleClickSelectsAll) {
  edit->SetText("0123456789");
  // Text starts 3 px inside the field's left edge at 10, the same spot where the caret is checked
  // below. w is one digit's width, so x0 + n*w is the boundary before character n.
  int x0 = 10 + 3, w = TextWidthOf(edit->Font(), "0");
  display.MouseDown(form, x0 + 2 * w, 20);
  display.MouseMove(form, x0 + 5 * w, 20);
  display.MouseUp(form, x0 + 5 * w, 20);
  EXPECT_EQ(edit->SelStart(), 2);
  EXPECT_EQ(edit->SelLength(), 3);
  // The pause keeps the double-click from pairing with the drag's release.
  display.Advance(1000);
  display.DoubleClick(form, x0 + w, 20);
  EXPECT_EQ(edit->SelLength(), 10);
}

TEST_F(WidgetTestsEditBox, MaxLengthAndSetText) {
  edit->MaxLength = 4;
  // With MaxLength at 4, typing stops after "1234".
  display.Type(form, "123456");
  EXPECT_EQ(edit->Text(), "1234");
  int changes = 0;
  edit->OnChange = [&](TControl*) { ++changes; };
  // SetText fires OnChange once, clears the selection and puts the caret at 0.
  edit->SetText("99");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(edit->SelLength(), 0);
  EXPECT_EQ(edit->CaretPos(), 0);
}

TEST_F(WidgetTestsEditBox, CaretIsDrawnOnlyWhileFocused) {
  edit->SetText("");
  TColor caret = edit->Font().Color;
  // With empty text, the caret sits at the text start, x 13, and is drawn in the font colour.
  EXPECT_EQ(display.Pixel(form, 10 + 3, 20), ColorToRGB(caret));
  auto* other = new TEdit(&form);
  other->SetParent(&form);
  other->SetBounds(10, 35, 50, 21);
  other->SetFocus();
  // After the focus moves to the other field and Idle repaints, the same pixel shows the window
  // colour.
  display.Idle();
  EXPECT_EQ(display.Pixel(form, 10 + 3, 20), ColorToRGB(clWindow));
}

// ---------------------------------------------------------------- list box

struct WidgetTestsListBoxInput : ::testing::Test {
  // The list is 14*5+4 = 74 px tall, five 14 px rows between 2 px borders, and holds 20 items. The
  // OnClick handler counts each change of the selection.
  HeadlessDisplay display;
  TForm form{nullptr};
  TListBox* list = new TListBox(&form);
  int clicks = 0;
  void SetUp() override {
    form.SetClientSize(200, 200);
    list->SetParent(&form);
    list->ItemHeight = 14;
    list->SetBounds(10, 10, 151, 14 * 5 + 4);  // five rows
    for (int i = 0; i < 20; ++i) list->Items.push_back("item " + std::to_string(i));
    list->ItemsChanged();
    list->OnClick = [this](TControl*) { ++clicks; };
    display.Show(form);
  }
  void TearDown() override { display.Hide(form); }
  // Vertical middle of a visible row in form coordinates: the list top at 10, plus the 2 px
  // border, plus 14 px per row, plus 7.
  int RowY(int row) { return 10 + 2 + row * 14 + 7; }
};

TEST_F(WidgetTestsListBoxInput, ClickSelectsAndKeysMove) {
  // Twenty items in five rows show the scroll bar.
  EXPECT_TRUE(list->ScrollBarShown());
  EXPECT_EQ(list->VisibleRows(), 5);
  display.Click(form, 50, RowY(2));
  EXPECT_EQ(list->ItemIndex(), 2);
  EXPECT_EQ(form.ActiveControl(), list);
  EXPECT_EQ(clicks, 1);
  // Clicking the selected item again fires no click.
  display.Click(form, 50, RowY(2));  // same item: no change, no click event
  EXPECT_EQ(clicks, 1);
  display.Key(form, vk::Down);
  EXPECT_EQ(list->ItemIndex(), 3);
  display.Key(form, vk::End);
  EXPECT_EQ(list->ItemIndex(), 19);
  // End selects item 19 and scrolls so that it is the last of five visible rows, 19-5+1 = 15.
  EXPECT_EQ(list->TopIndex(), 15);  // the selection is kept in view
  display.Key(form, vk::Home);
  EXPECT_EQ(list->TopIndex(), 0);
  display.Key(form, vk::Next);
  // Page down from 0 moves to the last visible row, 4. Down, End, Home and Next each changed the
  // selection and fired a click, which makes 1+4 = 5.
  EXPECT_EQ(list->ItemIndex(), 4);
  EXPECT_EQ(clicks, 5);
}

TEST_F(WidgetTestsListBoxInput, WheelAndScrollBarScrollWithoutSelecting) {
  // One -120 notch scrolls three rows down; +240 would go six rows up and stops at 0.
  display.Wheel(form, 50, RowY(1), -120);
  EXPECT_EQ(list->TopIndex(), 3);
  display.Wheel(form, 50, RowY(1), 240);
  EXPECT_EQ(list->TopIndex(), 0);
  // Aims at the scroll bar column near the list's right edge: 10 + 151 - 2 - 8.
  int sbx = 10 + 151 - 2 - 8;
  display.Click(form, sbx, 10 + 2 + 74 - 2 - 4);  // down arrow
  EXPECT_EQ(list->TopIndex(), 1);
  display.Click(form, sbx, 10 + 2 + 4);  // up arrow
  EXPECT_EQ(list->TopIndex(), 0);
  // Drag the thumb to the bottom of the track.
  display.MouseDown(form, sbx, 10 + 2 + 16 + 2);
  display.MouseMove(form, sbx, 150);
  display.MouseUp(form, sbx, 150);
  EXPECT_EQ(list->TopIndex(), 15);
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_EQ(clicks, 0);
  // ItemAt counts rows from TopIndex, so the first visible row now reports item 15.
  EXPECT_EQ(list->ItemAt(50, RowY(0) - 10), 15);
}

TEST_F(WidgetTestsListBoxInput, EmptyListIgnoresKeysAndShowsNoBar) {
  list->Items.clear();
  list->ItemsChanged();
  list->SetFocus();
  // With no items, Down selects nothing, no scroll bar is shown, and SetItemIndex(7) is refused,
  // leaving -1.
  display.Key(form, vk::Down);
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_FALSE(list->ScrollBarShown());
  list->SetItemIndex(7);
  EXPECT_EQ(list->ItemIndex(), -1);
}

TEST(WidgetTests, ClipboardLocalTextRoundTrip) {
  Clipboard::SetText("Division by zero");
  EXPECT_EQ(Clipboard::GetText(), "Division by zero");
  // Text set from another thread is what GetText returns after the join.
  std::thread t([] { Clipboard::SetText("from audio"); });
  t.join();
  EXPECT_EQ(Clipboard::GetText(), "from audio");
}

}  // namespace
}  // namespace ui
