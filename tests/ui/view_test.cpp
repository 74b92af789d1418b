// The window's view, drawn to an image surface and driven by synthetic input: both curves
// where the plain reference puts them for a table of Amounts, Modes and gains (and not
// where a flipped axis would), at 1x and 2x device scale; the operating point, the meters,
// the held peak and the clip mark; every control's drag, wheel, keys and double-click,
// each change inside a gesture; the host's port values shown without echoing them back.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oversampling/oversampler.h"
#include "tests/support/reference.h"
#include "ui/view.h"
#include "waveshaper/decibels.h"

namespace {

using ui::Control;
using ui::View;
namespace port = ui::port;

// One listener call as plain data, so a test can check the order of calls as well as their values.
// The value is meaningful for 'v' alone; 'b' and 'e' carry 0.
struct Event {
  char kind; // 'b' begin, 'v' value, 'e' end
  uint32_t port;
  float value;
};

// Stands in for the host side of a view. Calls are appended in arrival order, and nothing clears
// them but the test itself, so a test that checks several actions on one view empties events
// between them.
class Recorder : public ui::Listener {
public:
  void gestureBegin(uint32_t p) override { events.push_back({'b', p, 0.0f}); }
  void valueChanged(uint32_t p, float v) override { events.push_back({'v', p, v}); }
  void gestureEnd(uint32_t p) override { events.push_back({'e', p, 0.0f}); }
  std::vector<Event> events;
  // The events as text, "b3 v3=0.5 e3", for messages.
  std::string text() const {
    std::string s;
    for (const Event& e : events) {
      // The longest entry, a ten-digit port with a %g value, stays under 30 characters, so 48
      // leaves room. Every entry ends in a space, the last one too.
      char one[48];
      if (e.kind == 'v') std::snprintf(one, sizeof one, "v%u=%g ", e.port, static_cast<double>(e.value));
      else std::snprintf(one, sizeof one, "%c%u ", e.kind, e.port);
      s += one;
    }
    return s;
  }
};

// The view drawn into an image at a device scale.
class Image {
public:
  // The drawing happens once, here: port values given to the view afterwards do not show in this
  // image. The surface is sized in device pixels while cairo_scale lets the view draw in its own
  // units, so 2x gives twice the pixels for the same layout.
  Image(View& view, double scale)
      : scale(scale),
        surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(view.width() * scale),
                                           static_cast<int>(view.height() * scale))) {
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    view.draw(cr, scale);
    cairo_destroy(cr);
    // Pixels are read straight from the surface's memory later, so pending drawing has to be
    // finished first.
    cairo_surface_flush(surface);
  }
  ~Image() { cairo_surface_destroy(surface); }
  // The destructor frees the surface, so a copy would free the same one twice.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // The colour at a point in the view's units.
  ui::Colour at(double x, double y) const {
    // floor and not a bare cast: a cast would pull -0.4 up to pixel 0, and a point just outside
    // the image would read as its edge.
    const int px = static_cast<int>(std::floor(x * scale)), py = static_cast<int>(std::floor(y * scale));
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // Outside the image the answer is a colour no real one comes within the tolerance of, so
    // near() can search over the border and find no match there.
    if (px < 0 || py < 0 || px >= w || py >= h) return {-1, -1, -1};
    // Rows are a stride apart, which may be more than four bytes times the width.
    const unsigned char* row = cairo_image_surface_get_data(surface) + py * cairo_image_surface_get_stride(surface);
    uint32_t argb;
    std::memcpy(&argb, row + 4 * px, 4);
    // CAIRO_FORMAT_ARGB32 is one 32-bit word in the machine's byte order, so shifting the whole
    // word gives the channels on either endianness. Alpha is dropped; the comparisons are of
    // colour alone.
    return {((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0};
  }
  // Whether a pixel within radius units of (x, y) has colour c.
  bool near(double x, double y, ui::Colour c, double radius = 1.5) const {
    // Searches a square, not a circle, in steps of half a device pixel so that no pixel between is
    // skipped: at 1x the default radius gives seven steps a side, from -1.5 to 1.5. This absorbs
    // rounding of the line's place and its blended edges.
    for (double dy = -radius; dy <= radius; dy += 0.5 / scale)
      for (double dx = -radius; dx <= radius; dx += 0.5 / scale)
        if (same(at(x + dx, y + dy), c)) return true;
    return false;
  }
  // The tolerance is per channel, about 20 of 255 levels, so a slightly blended pixel still counts
  // while the colours told apart here must differ by more in at least one channel.
  static bool same(ui::Colour a, ui::Colour b) {
    return std::fabs(a.r - b.r) < 0.08 && std::fabs(a.g - b.g) < 0.08 && std::fabs(a.b - b.b) < 0.08;
  }

private:
  double scale;
  cairo_surface_t* surface;
};

// The three port values that shape the plotted curves. mode is a float because it goes in as a
// port value; 0.5 and above is taken as the -6dB formula when the expected curve is worked out.
struct Setting {
  float amount, gainDb, mode;
};

// Where the plot puts an output y for an Input x: x from -1 to 1 across, y from the range
// down to minus it.
struct Mapping {
  // The range must be the one the view draws with, or every expected height is off. With a range
  // of 1, output 1 lands on the top edge, 0 in the middle and -1 on the bottom edge, since y grows
  // downwards.
  ui::Rect plot;
  double range;
  double x(double in) const { return plot.x + (in + 1.0) / 2.0 * plot.w; }
  double y(double out) const { return plot.y + (range - out) / (2.0 * range) * plot.h; }
};

// Sets the values the way a host does, through portValue, so nothing is recorded as a user's
// change.
void show(View& view, const Setting& s) {
  view.portValue(port::amount, s.amount);
  view.portValue(port::gain, s.gainDb);
  view.portValue(port::mode, s.mode);
}

// A view at a setting, with further port values from the host.
struct Shown {
  // The extra ports go in after the setting, so one that repeats Amount, gain or Mode would win
  // over it.
  Shown(const Setting& s, std::initializer_list<std::pair<uint32_t, float>> ports) {
    show(view, s);
    for (auto [index, value] : ports) view.portValue(index, value);
  }
  // Must stay declared before view: members are built in this order, and view is built from the
  // recorder.
  Recorder recorder;
  View view{recorder};
};

// Compares drawn pixels with the independent reference formula at eight Inputs per setting. The
// settings cover both signs of Amount, both Modes, and gains below and above 0 dB, because the
// plot's vertical range changes only in the last case.
TEST(View, DrawsBothCurvesWhereTheReferencePutsThem) {
  const Setting settings[] = {{0.0f, 0.0f, 0.0f},   {0.5f, 0.0f, 0.0f},  {-0.5f, 0.0f, 0.0f}, {0.9f, 0.0f, 0.0f},
                              {-0.9f, -6.0f, 0.0f}, {0.3f, 6.0f, 0.0f},  {0.6f, 0.0f, 1.0f},  {-0.7f, 0.0f, 1.0f},
                              {0.95f, 12.0f, 1.0f}, {0.0f, -3.0f, 1.0f}};
  const float inputs[] = {-0.85f, -0.6f, -0.3f, -0.1f, 0.15f, 0.4f, 0.7f, 0.95f};
  for (double scale : {1.0, 2.0}) {
    for (const Setting& s : settings) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", Amount " << s.amount << ", gain " << s.gainDb
                                      << " dB, Mode " << s.mode);
      Recorder recorder;
      View view(recorder);
      show(view, s);
      const Image image(view, scale);
      const double gain = decibels::gainOf(s.gainDb);
      // The plot grows to hold a gain above 1 but does not shrink for one below: a gain of 2 spans
      // 2 to -2, a gain of 0.5 still spans 1 to -1.
      const Mapping map{view.plotArea(), gain > 1.0 ? gain : 1.0};
      const reference::Formula formula = s.mode >= 0.5f ? reference::Formula::minus6Db : reference::Formula::zeroDb;
      // The -6dB formula doubles its Input, so it reaches full scale at 0.5 and the curve is
      // expected flat beyond. At 0.7 the reference is given 0.5, which makes s = 1 and the output
      // half the gain, while the pixel is still looked up at 0.7.
      const float limit = s.mode >= 0.5f ? 0.5f : 1.0f;
      for (float x : inputs) {
        const reference::Pair y =
            reference::shape(formula, std::fmin(std::fmax(x, -limit), limit), s.amount, static_cast<float>(gain));
        const double px = map.x(x), left = map.y(y.left), right = map.y(y.right);
        EXPECT_TRUE(image.near(px, left, ui::leftColour)) << "Out Left at " << x;
        // Where the two meet, Out Left is drawn over Out Right.
        if (std::fabs(left - right) > 4.0) {
          EXPECT_TRUE(image.near(px, right, ui::rightColour)) << "Out Right at " << x;
        }
        // Upside down, or mirrored, the curve would be here.
        const double wrong = map.y(-y.left);
        if (std::fabs(wrong - left) > 6.0 && std::fabs(wrong - right) > 6.0) {
          EXPECT_FALSE(image.near(px, wrong, ui::leftColour, 1.0)) << "Out Left mirrored at " << x;
          EXPECT_FALSE(image.near(px, wrong, ui::rightColour, 1.0)) << "Out Right mirrored at " << x;
        }
      }
    }
  }
}

// The input peak is sent as well, so that the missing operating point is due to the bypass and not
// to the lack of a peak.
TEST(View, BypassedTheCurvesAreTheOnesEnablingFadesInDimmed) {
  Shown shown({0.8f, 0.0f, 0.0f}, {{port::peakInput, -6.0f}, {port::enabled, 0.0f}});
  const Image image(shown.view, 1.0);
  const Mapping map{shown.view.plotArea(), 1.0};
  // The curve over the plot's background, at the dimmed opacity.
  const ui::Colour background{0.07, 0.07, 0.08};
  // Ordinary blending of a translucent line over an opaque background. The full colour is then
  // checked to be absent at the same spot, so an undimmed curve fails even if its edge pixels
  // happen to look dimmed.
  auto dimmed = [&](ui::Colour c) {
    const double a = ui::bypassedAlpha;
    return ui::Colour{c.r * a + background.r * (1 - a), c.g * a + background.g * (1 - a),
                      c.b * a + background.b * (1 - a)};
  };
  for (float x : {-0.7f, -0.2f, 0.35f, 0.8f}) {
    const reference::Pair y = reference::shape(reference::Formula::zeroDb, x, 0.8f, 1.0f);
    EXPECT_TRUE(image.near(map.x(x), map.y(y.left), dimmed(ui::leftColour))) << x;
    EXPECT_FALSE(image.near(map.x(x), map.y(y.left), ui::leftColour)) << x;
    EXPECT_TRUE(image.near(map.x(x), map.y(y.right), dimmed(ui::rightColour))) << x;
  }
  // No operating point: nothing is shaped.
  const reference::Pair dot = reference::shape(reference::Formula::zeroDb, 0.5012f, 0.8f, 1.0f);
  EXPECT_FALSE(image.near(map.x(0.5012) + 5.0, map.y(dot.left), {1, 1, 1}, 1.0));
}

// Checks that the plot shows what comes out after Mix and auto gain, not just the bare shaping
// formula.
TEST(View, MixBlendsTheCurvesTowardsTheInputAndAutoGainMovesTheLouderOne) {
  Recorder quiet;
  // A throwaway view supplies the plot's place, which is the same for each view here because none
  // is resized.
  const Mapping map{View(quiet).plotArea(), 1.0};
  for (float mix : {0.0f, 50.0f}) {
    SCOPED_TRACE(mix);
    Shown shown({0.8f, 0.0f, 0.0f}, {{port::mix, mix}});
    const Image image(shown.view, 1.0);
    for (float x : {-0.6f, 0.3f, 0.7f}) {
      const reference::Pair shaped = reference::shape(reference::Formula::zeroDb, x, 0.8f, 1.0f);
      const double share = mix / 100.0;
      // A straight blend of shaped and plain Input. At Amount 0.8 and Input 0.3 the shaped outputs
      // are about 0.794 and 0.045, so Mix 50 puts the curves at about 0.547 and 0.173.
      const double left = map.y(share * shaped.left + (1 - share) * x), right = map.y(share * shaped.right + (1 - share) * x);
      EXPECT_TRUE(image.near(map.x(x), left, ui::leftColour)) << x;
      // At Mix 0 both are the Input, Out Left drawn over Out Right.
      if (std::fabs(left - right) > 4.0) {
        EXPECT_TRUE(image.near(map.x(x), right, ui::rightColour)) << x;
      }
      EXPECT_FALSE(image.near(map.x(x), map.y(shaped.left), ui::leftColour, 1.0)) << x;
    }
  }
  // Auto gain brings Out Left, the louder at Amount 0.8, down; Out Right stays.
  Shown shown({0.8f, 0.0f, 0.0f}, {{port::autoGain, 1.0f}});
  const Image image(shown.view, 1.0);
  const reference::Pair shaped = reference::shape(reference::Formula::zeroDb, 0.4f, 0.8f, 1.0f);
  // At Input 0.4 the uncorrected outputs are about 0.857 and 0.069. The test asks that Out Left
  // has left its place and Out Right has not; where Out Left ends up is not pinned down.
  EXPECT_FALSE(image.near(map.x(0.4), map.y(shaped.left), ui::leftColour, 1.0));
  EXPECT_TRUE(image.near(map.x(0.4), map.y(shaped.right), ui::rightColour));
}

TEST(View, TheOperatingPointSitsOnEachCurveAtTheInputsPeak) {
  for (float peakDb : {-12.0f, -3.0f}) {
    SCOPED_TRACE(peakDb);
    Shown shown({0.6f, 0.0f, 0.0f}, {{port::peakInput, peakDb}});
    const Image image(shown.view, 1.0);
    const Mapping map{shown.view.plotArea(), 1.0};
    // Decibels to a linear Input: -12 dB is about 0.251 and -3 dB about 0.708. A peak has no sign,
    // so the dot is looked for on the positive half of the plot.
    const float x = static_cast<float>(std::pow(10.0, peakDb / 20.0));
    const reference::Pair y = reference::shape(reference::Formula::zeroDb, x, 0.6f, 1.0f);
    // The dot's middle, in the curve's colour; its white rim a dot's radius away.
    EXPECT_TRUE(Image::same(image.at(map.x(x), map.y(y.left)), ui::leftColour));
    EXPECT_TRUE(Image::same(image.at(map.x(x), map.y(y.right)), ui::rightColour));
    EXPECT_TRUE(image.near(map.x(x) + 5.0, map.y(y.left), {1, 1, 1}, 1.0));
  }
}

// Time reaches the view through tick alone, so the test moves the clock by hand and needs no
// waiting. Meters are numbered 0 for the input, 1 for Out Left and 2 for Out Right.
TEST(View, MetersShowThePeakTheHeldPeakAndTheClipMark) {
  Recorder recorder;
  View view(recorder);
  view.tick(10.0);
  view.portValue(port::peakLeft, -6.0f);
  view.tick(11.0);
  view.portValue(port::peakLeft, -20.0f);
  EXPECT_EQ(view.heldPeakDb(1), -6.0);
  EXPECT_FALSE(view.clipped(1));
  // After the hold, the held peak comes down to the meter.
  view.tick(10.0 + View::holdSeconds + 0.5);
  EXPECT_EQ(view.heldPeakDb(1), -20.0);
  view.portValue(port::peakRight, 6.0f);
  EXPECT_TRUE(view.clipped(2));
  EXPECT_FALSE(view.clipped(0));
  {
    const Image image(view, 1.0);
    // Decibels are spread evenly over the meter's height, with meterHighDb at the top edge and
    // meterLowDb at the bottom.
    auto yOf = [&](const ui::Rect& r, double db) {
      return r.y + r.h * (1 - (db - View::meterLowDb) / (View::meterHighDb - View::meterLowDb));
    };
    const ui::Rect left = view.meterArea(1), right = view.meterArea(2), input = view.meterArea(0);
    const ui::Colour green{0.25, 0.78, 0.35}, red{0.92, 0.2, 0.15}, clip{1.0, 0.15, 0.1};
    // Out Left now stands at -20 dB, so -30 lies inside its bar and -10 above it. Out Right at 6
    // dB must be red at 3 dB. The input meter was sent nothing and is empty even at -50. The clip
    // mark is looked for 8 units above a meter's top.
    EXPECT_TRUE(Image::same(image.at(left.x + left.w / 2, yOf(left, -30.0)), green));
    EXPECT_FALSE(Image::same(image.at(left.x + left.w / 2, yOf(left, -10.0)), green));
    EXPECT_TRUE(Image::same(image.at(right.x + right.w / 2, yOf(right, 3.0)), red));
    EXPECT_TRUE(Image::same(image.at(right.x + right.w / 2, right.y - 8), clip));
    EXPECT_FALSE(Image::same(image.at(input.x + input.w / 2, input.y - 8), clip));
    EXPECT_FALSE(Image::same(image.at(input.x + input.w / 2, yOf(input, -50.0)), green));
  }
  // A click on a meter clears the marks.
  const ui::Rect r = view.meterArea(0);
  // The click is on the input's meter and the mark it clears is Out Right's, so one click resets
  // them together. It changes no port, hence no gesture.
  view.press(r.x + 2, r.y + 2, false, 0);
  EXPECT_FALSE(view.clipped(2));
  EXPECT_TRUE(recorder.events.empty()) << recorder.text();
}

// The middle of a control's box.
struct Point {
  double x, y;
};
Point middleOf(const View& view, Control c) {
  const ui::Rect r = view.controlArea(c);
  return {r.x + r.w / 2, r.y + r.h / 2};
}

// The port's last value within one gesture of it: begin, one or more values, end.
float oneGesture(const Recorder& recorder, uint32_t p) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
  // return. With too few events it gives NaN, which fails the caller's comparison too, and the
  // early return keeps size() - 2 from wrapping below zero.
  EXPECT_GE(recorder.events.size(), 3u) << recorder.text();
  if (recorder.events.size() < 3) return std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(recorder.events.front().kind, 'b') << recorder.text();
  EXPECT_EQ(recorder.events.back().kind, 'e') << recorder.text();
  // Checking the port on every event also catches an action that touches a second control on the
  // way.
  for (const Event& e : recorder.events) EXPECT_EQ(e.port, p) << recorder.text();
  for (size_t i = 1; i + 1 < recorder.events.size(); ++i) EXPECT_EQ(recorder.events[i].kind, 'v') << recorder.text();
  return recorder.events[recorder.events.size() - 2].value;
}

TEST(View, DraggingAContinuousControlMovesItsPortInOneGesture) {
  struct Case {
    const char* what;
    Control control;
    uint32_t port;
    double dx, dy;
    bool fine;
    float start, want;
  };
  // 250 units of travel cover a control's whole range: Amount from -0.99 to 0.99 is 1.98, gain
  // from -40 to 20 dB is 60. So 50 units move Amount by 0.396, and a tenth of that with the fine
  // modifier. Right and up both raise the value.
  const double amountPerUnit = 1.98 / 250, gainPerUnit = 60.0 / 250;
  const Case cases[] = {
      {"Amount right", Control::amount, port::amount, 50, 0, false, 0.0f, static_cast<float>(50 * amountPerUnit)},
      {"Amount up", Control::amount, port::amount, 0, -30, false, 0.1f, static_cast<float>(0.1 + 30 * amountPerUnit)},
      {"Amount fine", Control::amount, port::amount, 50, 0, true, 0.0f, static_cast<float>(5 * amountPerUnit)},
      {"Amount down past its end", Control::amount, port::amount, -400, 400, false, 0.2f, -0.99f},
      {"Gain left", Control::gain, port::gain, -25, 0, false, 0.0f, static_cast<float>(-25 * gainPerUnit)},
      {"Gain up past its end", Control::gain, port::gain, 0, -500, false, -3.0f, 20.0f},
      {"Mix left", Control::mix, port::mix, -50, 0, false, 100.0f, static_cast<float>(100 - 50 * 100.0 / 250)},
      {"Mix down past its end", Control::mix, port::mix, 0, 400, false, 30.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    View view(recorder);
    view.portValue(c.port, c.start);
    const Point m = middleOf(view, c.control);
    view.press(m.x, m.y, c.fine, 1000);
    // Ten small moves, as a real pointer makes them, ending exactly on the full distance. Rounding
    // or clamping that built up from move to move would show in the last value.
    for (int i = 1; i <= 10; ++i) view.motion(m.x + c.dx * i / 10, m.y + c.dy * i / 10, c.fine);
    view.release();
    // The value sent to the host and the value the view keeps are checked separately, since the
    // two could drift apart.
    EXPECT_NEAR(oneGesture(recorder, c.port), c.want, 1e-4);
    EXPECT_NEAR(view.valueOf(c.control), c.want, 1e-4);
  }
}

TEST(View, TheFineModifierMidDragGoesOnFromWhereTheValueIs) {
  Recorder recorder;
  View view(recorder);
  const Point m = middleOf(view, Control::amount);
  view.press(m.x, m.y, false, 0);
  view.motion(m.x + 100, m.y, false);
  const float coarse = view.valueOf(Control::amount);
  // The 10 units covered as the modifier changes count for nothing: the fine part is measured from
  // 110. From 0.792 the next 50 units add 0.0396. Scaling the whole 160 units finely instead would
  // make the value jump back to about 0.127.
  view.motion(m.x + 110, m.y, true); // the modifier pressed here
  view.motion(m.x + 160, m.y, true);
  view.release();
  EXPECT_NEAR(coarse, 100 * 1.98 / 250, 1e-4);
  EXPECT_NEAR(view.valueOf(Control::amount), coarse + 50 * 1.98 / 250 / 10, 1e-4);
  oneGesture(recorder, port::amount);
}

TEST(View, TheWheelStepsTheControlUnderThePointer) {
  struct Case {
    const char* what;
    Control control;
    uint32_t port;
    float start;
    int steps;
    bool fine;
    float want;
  };
  // A fine step is a tenth of a plain one. Oversampling moves through its factors by doubling and
  // halving, not by adding. Three gain steps from 19.8 would reach 21.3 and stop at 20. Bypass is
  // the reverse of its port: turning it up sends enabled = 0.
  const Case cases[] = {
      {"Amount up", Control::amount, port::amount, 0.2f, 1, false, 0.21f},
      {"Amount fine down", Control::amount, port::amount, 0.2f, -1, true, 0.199f},
      {"Gain up", Control::gain, port::gain, -3.0f, 1, false, -2.5f},
      {"Gain fine up", Control::gain, port::gain, -3.0f, 1, true, -2.95f},
      {"Gain at its top", Control::gain, port::gain, 19.8f, 3, false, 20.0f},
      {"Oversampling up", Control::oversampling, port::oversampling, 2.0f, 1, false, 4.0f},
      {"Oversampling down", Control::oversampling, port::oversampling, 2.0f, -1, false, 1.0f},
      {"Mode up", Control::mode, port::mode, 0.0f, 1, false, 1.0f},
      {"Mix down", Control::mix, port::mix, 100.0f, -2, false, 98.0f},
      {"Mix fine up", Control::mix, port::mix, 50.0f, 1, true, 50.1f},
      {"Auto gain up", Control::autoGain, port::autoGain, 0.0f, 1, false, 1.0f},
      {"Invert down", Control::invert, port::invert, 1.0f, -1, false, 0.0f},
      {"Bypass on", Control::bypass, port::enabled, 1.0f, 1, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    View view(recorder);
    view.portValue(c.port, c.start);
    const Point m = middleOf(view, c.control);
    // No press or release surrounds the wheel, so scroll has to open and close the gesture by
    // itself.
    view.scroll(m.x, m.y, c.steps, c.fine);
    EXPECT_NEAR(oneGesture(recorder, c.port), c.want, 1e-5);
  }
}

TEST(View, ClicksToggleAndChooseAndADoubleClickGoesToTheDefault) {
  Recorder recorder;
  View view(recorder);
  // Invert and Bypass toggle; two clicks far apart are two toggles.
  Point m = middleOf(view, Control::invert);
  // Nothing is released before the check, so a toggle's whole gesture must happen within the
  // press.
  view.press(m.x, m.y, false, 1000);
  EXPECT_EQ(oneGesture(recorder, port::invert), 1.0f);
  recorder.events.clear();
  m = middleOf(view, Control::bypass);
  view.press(m.x, m.y, false, 5000);
  EXPECT_EQ(oneGesture(recorder, port::enabled), 0.0f);
  recorder.events.clear();
  // Oversampling: the quarter clicked.
  const ui::Rect box = view.controlArea(Control::oversampling);
  // The box is split into quarters for 1, 2, 4 and 8: 0.6 of the width falls in the third, 0.95 in
  // the fourth. The two clicks are 3000 ms apart so that they do not pair up as a double-click.
  view.press(box.x + box.w * 0.6, box.y + box.h / 2, false, 9000);
  EXPECT_EQ(oneGesture(recorder, port::oversampling), 4.0f);
  recorder.events.clear();
  view.press(box.x + box.w * 0.95, box.y + box.h / 2, false, 12000);
  EXPECT_EQ(oneGesture(recorder, port::oversampling), 8.0f);
  recorder.events.clear();
  // A double-click on Amount: the first press starts a drag that moves nothing, the
  // second sets the default.
  view.portValue(port::amount, 0.5f);
  m = middleOf(view, Control::amount);
  view.press(m.x, m.y, false, 20000);
  view.release();
  view.press(m.x, m.y, false, 20000 + View::doubleClickMs - 50);
  view.release();
  EXPECT_EQ(view.valueOf(Control::amount), 0.0f);
  // The first click leaves begin and end with no value between them; the second adds begin, value
  // and end. That makes five, with the default at index 3.
  ASSERT_EQ(recorder.events.size(), 5u) << recorder.text();
  EXPECT_EQ(recorder.events[3].kind, 'v');
  EXPECT_EQ(recorder.events[3].value, 0.0f);
  recorder.events.clear();
  // Too slow for a double-click: no default.
  view.portValue(port::gain, -6.0f);
  m = middleOf(view, Control::gain);
  view.press(m.x, m.y, false, 30000);
  view.release();
  view.press(m.x, m.y, false, 30000 + View::doubleClickMs + 50);
  view.release();
  // Gain's default is 0 dB, so a value still at -6 shows that neither press was taken as a
  // double-click.
  EXPECT_EQ(view.valueOf(Control::gain), -6.0f);
}

TEST(View, TheKeyboardMovesTheFocusedControl) {
  using Key = View::Key;
  // tabs is how often the focus is moved on before the key, and so also the control's index in the
  // focus order, which starts at Amount with 0. A change to that order means changing these rows.
  struct Case {
    const char* what;
    int tabs;
    Key key;
    bool fine;
    uint32_t port;
    float start, want;
  };
  // A page is ten plain steps, 0.1 for Amount. Toggle on Oversampling goes on to the next factor
  // and wraps from 8 to 1. Bypass again sends the reverse of what the control shows.
  const Case cases[] = {
      {"Amount up", 0, Key::increase, false, port::amount, 0.3f, 0.31f},
      {"Amount fine down", 0, Key::decrease, true, port::amount, 0.3f, 0.299f},
      {"Amount a page up", 0, Key::pageUp, false, port::amount, 0.3f, 0.4f},
      {"Amount to its end", 0, Key::maximum, false, port::amount, 0.3f, 0.99f},
      {"Gain to its start", 1, Key::minimum, false, port::gain, 3.0f, -40.0f},
      {"Gain to its default", 1, Key::reset, false, port::gain, 3.0f, 0.0f},
      {"Gain down", 1, Key::decrease, false, port::gain, 3.0f, 2.5f},
      {"Mix down", 2, Key::decrease, false, port::mix, 100.0f, 99.0f},
      {"Mix fine down", 2, Key::decrease, true, port::mix, 50.0f, 49.9f},
      {"Mix to its start", 2, Key::minimum, false, port::mix, 50.0f, 0.0f},
      {"Mix to its default", 2, Key::reset, false, port::mix, 50.0f, 100.0f},
      {"Invert toggled", 3, Key::toggle, false, port::invert, 0.0f, 1.0f},
      {"Mode toggled", 4, Key::toggle, false, port::mode, 1.0f, 0.0f},
      {"Auto gain toggled", 5, Key::toggle, false, port::autoGain, 0.0f, 1.0f},
      {"Oversampling on", 6, Key::toggle, false, port::oversampling, 8.0f, 1.0f},
      {"Oversampling up", 6, Key::increase, false, port::oversampling, 1.0f, 2.0f},
      {"Bypass toggled", 7, Key::toggle, false, port::enabled, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    View view(recorder);
    view.portValue(c.port, c.start);
    // Moving the focus must send nothing: a stray event here would break the single gesture
    // checked below.
    for (int i = 0; i < c.tabs; ++i) view.key(Key::next, false);
    EXPECT_EQ(view.focused(), c.tabs);
    view.key(c.key, c.fine);
    EXPECT_NEAR(oneGesture(recorder, c.port), c.want, 1e-5);
  }
  // Backwards from the first to the last.
  Recorder recorder;
  View view(recorder);
  // The focus starts on the first control, so one step back has to wrap round to the last.
  view.key(Key::previous, false);
  EXPECT_EQ(view.focused(), ui::controlCount - 1);
  EXPECT_TRUE(recorder.events.empty());
}

TEST(View, TheHostsValuesAreShownAndNotSentBack) {
  Recorder recorder;
  View view(recorder);
  view.portValue(port::amount, 0.25f);
  view.portValue(port::gain, -12.0f);
  view.portValue(port::invert, 1.0f);
  view.portValue(port::mode, 1.0f);
  view.portValue(port::enabled, 0.0f);
  view.portValue(port::oversampling, 4.0f);
  view.portValue(port::mix, 40.0f);
  view.portValue(port::autoGain, 1.0f);
  view.portValue(port::amount, std::numeric_limits<float>::quiet_NaN()); // no value: 0.25 stays
  view.portValue(99, 1.0f);                                              // no such port
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(view.controls().amount, 0.25f);
  EXPECT_EQ(view.valueOf(Control::gain), -12.0f);
  EXPECT_EQ(view.valueOf(Control::invert), 1.0f);
  EXPECT_EQ(view.valueOf(Control::mode), 1.0f);
  // The host sent enabled = 0, and the control shows the opposite sense: bypass is 1.
  EXPECT_EQ(view.valueOf(Control::bypass), 1.0f);
  EXPECT_EQ(view.valueOf(Control::oversampling), 4.0f);
  EXPECT_EQ(view.valueOf(Control::mix), 40.0f);
  EXPECT_EQ(view.valueOf(Control::autoGain), 1.0f);
  EXPECT_EQ(view.controls().mix, 40.0f);
  // A step that changes nothing sends no value, and still brackets the gesture.
  view.portValue(port::gain, 20.0f);
  const Point m = middleOf(view, Control::gain);
  view.scroll(m.x, m.y, 1, false);
  ASSERT_EQ(recorder.events.size(), 2u) << recorder.text();
}

// A latency port at 0 is read as not reported, and the view then works the latency out from the
// oversampling factor. Any other reported value wins, even where the factor alone would give 0, as
// with 7 at factor 1.
TEST(View, TheLatencyShownIsThePortsOrTheFactorsWhereTheHostSendsNone) {
  Recorder recorder;
  View view(recorder);
  EXPECT_EQ(view.shownLatency(), 0);
  for (int factor : {2, 4, 8}) {
    SCOPED_TRACE(factor);
    view.portValue(port::latency, 0.0f); // a host that never sends it on
    view.portValue(port::oversampling, static_cast<float>(factor));
    EXPECT_EQ(view.shownLatency(), oversampling::Oversampler::latencyOf(factor));
    EXPECT_GT(view.shownLatency(), 0);
  }
  // While a change of factor runs, the plugin reports the larger of the two.
  view.portValue(port::oversampling, 1.0f);
  view.portValue(port::latency, 7.0f);
  EXPECT_EQ(view.shownLatency(), 7);
  view.portValue(port::latency, 0.0f);
  EXPECT_EQ(view.shownLatency(), 0);
}

TEST(View, ValuesAreShownWithTheirUnits) {
  struct Case {
    Control control;
    float value;
    const char* want;
  };
  const Case cases[] = {{Control::mix, 100.0f, "100 %"},         {Control::mix, 37.4f, "37 %"},
                        {Control::autoGain, 1.0f, "on"},        {Control::autoGain, 0.0f, "off"},
                        {Control::amount, 0.5f, "+0.50"},       {Control::amount, -0.25f, "-0.25"},
                        {Control::gain, -3.0f, "-3.0 dB"},      {Control::gain, 12.5f, "+12.5 dB"},
                        {Control::invert, 1.0f, "on"},          {Control::mode, 1.0f, "-6dB"},
                        {Control::mode, 0.0f, "0dB"},           {Control::oversampling, 4.0f, "4x"},
                        {Control::bypass, 1.0f, "bypassed"},    {Control::bypass, 0.0f, "off"}};
  for (const Case& c : cases) {
    char text[32];
    View::valueText(c.control, c.value, text, sizeof text);
    EXPECT_STREQ(text, c.want);
  }
}

TEST(View, ResizedItLaysOutInsideItsSizeAndNoSmallerThanItsMinimum) {
  Recorder recorder;
  View view(recorder);
  // The 100 by 50 case asks for less than the layout can take. The plot must still be wider than
  // 100 units, which can hold only if the view refuses the size and keeps to its minimum.
  for (auto [w, h] : {std::pair{640.0, 400.0}, {1000.0, 700.0}, {400.0, 280.0}, {100.0, 50.0}}) {
    view.resize(w, h);
    EXPECT_GE(view.width(), View::minimumWidth);
    EXPECT_GE(view.height(), View::minimumHeight);
    const ui::Rect plot = view.plotArea();
    EXPECT_GT(plot.w, 100);
    // Bypass and the third meter stand for the layout's far edges. Together with the plot's checks
    // they keep the controls below the plot, the meter to its right, and both inside the window.
    const ui::Rect last = view.controlArea(Control::bypass), meter = view.meterArea(2);
    EXPECT_LE(last.x + last.w, view.width());
    EXPECT_LE(last.y + last.h, view.height());
    EXPECT_LE(plot.y + plot.h, view.controlArea(Control::amount).y);
    EXPECT_LE(meter.x + meter.w, view.width());
    EXPECT_GE(meter.x, plot.x + plot.w);
  }
}

} // namespace
