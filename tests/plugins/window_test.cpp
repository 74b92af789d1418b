// The VST3 and CLAP plugins' window in the project's own hosts of each format, in a real X
// server (run under Xvfb by tests/ui/xvfb_run.py, and under valgrind): it embeds in the host's
// window, draws on the host's timer, follows the host's size and scale, sends a drag and a
// click to the host as gestures and values, shows the meters of a sine the host renders, and
// opens and closes many times, two plugins' windows at once too.
// GoogleTest before Xlib, whose macros (None, Bool) its headers would otherwise meet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "clap_host.h"
#include "ui/x11_probe.h"

namespace plugintest {
namespace {

constexpr uint32_t amountId = 0, invertId = 2, bypassId = 5;

// Where the view lays its parts out at its default size.
struct NoListener final : ui::Listener {
  void gestureBegin(uint32_t) override {}
  void valueChanged(uint32_t, float) override {}
  void gestureEnd(uint32_t) override {}
};
NoListener noListener;
const ui::View layout(noListener);

int centreX(const ui::Rect& r) { return static_cast<int>(r.x + r.w / 2); }
int centreY(const ui::Rect& r) { return static_cast<int>(r.y + r.h / 2); }

std::vector<float> sine(size_t n, double amplitude, double rate) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 997.0 * i / rate));
  return v;
}

// The meter's level in dBFS a bar of this many lit pixels shows, at the default size.
double dbOfBar(int pixels) {
  const ui::Rect r = layout.meterArea(0);
  return ui::View::meterLowDb + (ui::View::meterHighDb - ui::View::meterLowDb) * pixels / r.h;
}
constexpr ui::Colour meterGreen{0.25, 0.78, 0.35};

double peakDb(const std::vector<float>& v, size_t from) {
  float peak = 0.0f;
  for (size_t i = from; i < v.size(); ++i) peak = std::fmax(peak, std::fabs(v[i]));
  return 20.0 * std::log10(peak);
}

class ClapWindow : public testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server: run through tests/ui/xvfb_run.py";
    probe = std::make_unique<uitest::X11Probe>();
    ASSERT_NE(probe->display, nullptr);
    host = std::make_unique<ClapHost>(OMBRELUNE_CLAP_FILE);
    ASSERT_NE(host->gui, nullptr);
    ASSERT_NE(host->timerSupport, nullptr);
    parent = probe->parentWindow();
  }
  void TearDown() override {
    host.reset();
    if (probe != nullptr && parent != 0) XDestroyWindow(probe->display, parent);
  }

  // The window made and put in the host's; its X window.
  Window open(ClapHost& h, Window in, double scale = 0.0) {
    if (!h.gui->create(h.plugin, CLAP_WINDOW_API_X11, false)) return 0;
    if (scale > 0.0 && !h.gui->set_scale(h.plugin, scale)) return 0;
    clap_window_t w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = in;
    if (!h.gui->set_parent(h.plugin, &w) || !h.gui->show(h.plugin)) return 0;
    XSync(probe->display, False);
    return probe->childOf(in);
  }
  // The X server catches up, then the host's timers fire.
  void idle(ClapHost& h) {
    for (int k = 0; k < 3; ++k) {
      XSync(probe->display, False);
      h.fireTimers();
    }
    XSync(probe->display, False);
  }
  int meterBar(Window w, int meter) {
    const ui::Rect r = layout.meterArea(meter);
    return probe->pixelsOf(w, meterGreen, centreX(r), static_cast<int>(r.y), 1, static_cast<int>(r.h));
  }

  std::unique_ptr<uitest::X11Probe> probe;
  std::unique_ptr<ClapHost> host;
  Window parent = 0;
};

TEST_F(ClapWindow, EmbedsInTheHostsWindowDrawsOnItsTimerAndFollowsItsSize) {
  ClapHost& h = *host;
  EXPECT_TRUE(h.gui->is_api_supported(h.plugin, CLAP_WINDOW_API_X11, false));
  EXPECT_FALSE(h.gui->is_api_supported(h.plugin, CLAP_WINDOW_API_X11, true));
  EXPECT_FALSE(h.gui->is_api_supported(h.plugin, CLAP_WINDOW_API_WAYLAND, false));
  EXPECT_FALSE(h.gui->create(h.plugin, CLAP_WINDOW_API_WAYLAND, false));
  EXPECT_TRUE(h.timers.empty());
  const Window w = open(h, parent);
  ASSERT_NE(w, 0u);
  // One timer, short enough for meters to move smoothly.
  ASSERT_EQ(h.timers.size(), 1u);
  EXPECT_GT(h.timers[0].second, 0u);
  EXPECT_LE(h.timers[0].second, 50u);
  EXPECT_EQ(probe->parentOf(w), parent);
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(h.gui->get_size(h.plugin, &width, &height));
  EXPECT_EQ(width, static_cast<uint32_t>(ui::View::defaultWidth));
  EXPECT_EQ(height, static_cast<uint32_t>(ui::View::defaultHeight));
  EXPECT_TRUE(h.resizeRequests.empty()); // opened at the size it told
  h.flush({{0, amountId, 0.7}});
  idle(h);
  const int left = probe->pixelsOf(w, ui::leftColour), right = probe->pixelsOf(w, ui::rightColour);
  EXPECT_GT(left, 200);
  EXPECT_GT(right, 200);
  // Bypass from the host dims the curves.
  h.flush({{0, bypassId, 1.0}});
  idle(h);
  EXPECT_LT(probe->pixelsOf(w, ui::rightColour), right / 4);
  h.flush({{0, bypassId, 0.0}});
  // The host's sizes: a small one is made the smallest the view lays out in.
  EXPECT_TRUE(h.gui->can_resize(h.plugin));
  uint32_t small[2] = {100, 100};
  ASSERT_TRUE(h.gui->adjust_size(h.plugin, &small[0], &small[1]));
  EXPECT_EQ(small[0], static_cast<uint32_t>(ui::View::minimumWidth));
  EXPECT_EQ(small[1], static_cast<uint32_t>(ui::View::minimumHeight));
  ASSERT_TRUE(h.gui->set_size(h.plugin, 960, 700));
  idle(h);
  int w2 = 0, h2 = 0;
  probe->sizeOf(w, w2, h2);
  EXPECT_EQ(w2, 960);
  EXPECT_EQ(h2, 700);
  ASSERT_TRUE(h.gui->get_size(h.plugin, &width, &height));
  EXPECT_EQ(width, 960u);
  EXPECT_GT(probe->pixelsOf(w, ui::leftColour), left);
  h.gui->destroy(h.plugin);
  EXPECT_TRUE(h.timers.empty());
  XSync(probe->display, False);
  EXPECT_EQ(probe->childOf(parent), 0u);
  EXPECT_TRUE(h.wrongThreads.empty());
}

TEST_F(ClapWindow, TakesTheHostsScale) {
  ClapHost& h = *host;
  const Window w = open(h, parent, 2.0);
  ASSERT_NE(w, 0u);
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(h.gui->get_size(h.plugin, &width, &height));
  EXPECT_EQ(width, static_cast<uint32_t>(2 * ui::View::defaultWidth));
  EXPECT_EQ(height, static_cast<uint32_t>(2 * ui::View::defaultHeight));
  int w2 = 0, h2 = 0;
  probe->sizeOf(w, w2, h2);
  EXPECT_EQ(w2, static_cast<int>(width));
  EXPECT_EQ(h2, static_cast<int>(height));
  // A click lands where the view, scaled, has the Invert control.
  const ui::Rect invert = layout.controlArea(ui::Control::invert);
  probe->click(w, 2 * centreX(invert), 2 * centreY(invert));
  idle(h);
  double v = 0.0;
  ASSERT_TRUE(h.params->get_value(h.plugin, invertId, &v));
  EXPECT_EQ(v, 1.0);
  h.gui->destroy(h.plugin);
}

// A drag on Amount and a click on Invert, as the host hears them: each a gesture of values,
// from flush on the main thread while nothing processes, or from process.
TEST_F(ClapWindow, ADragAndAClickReachTheHostAsGesturesOfValues) {
  clap_param_info_t amount{};
  ASSERT_TRUE(host->params->get_info(host->plugin, amountId, &amount));
  for (bool processing : {false, true}) {
    SCOPED_TRACE(processing ? "from process" : "from flush");
    ClapHost h(OMBRELUNE_CLAP_FILE);
    const Window w = open(h, parent);
    ASSERT_NE(w, 0u);
    idle(h);
    const ui::Rect a = layout.controlArea(ui::Control::amount), invert = layout.controlArea(ui::Control::invert);
    constexpr int steps = 5, dx = 10;
    probe->drag(w, centreX(a), centreY(a), dx, steps);
    probe->click(w, centreX(invert), centreY(invert));
    idle(h);
    EXPECT_GT(h.flushRequests.load(), 0);
    Schedule s;
    s.input = sine(4096, 0.5, s.rate);
    Rendered heard;
    if (processing) heard = h.render(s);
    else h.flush({});
    std::vector<ClapHost::OutEvent> want;
    const double perUnit = (amount.max_value - amount.min_value) / ui::View::dragSpan;
    want.push_back({CLAP_EVENT_PARAM_GESTURE_BEGIN, amountId, 0.0, processing});
    for (int k = 1; k <= steps; ++k) want.push_back({CLAP_EVENT_PARAM_VALUE, amountId, 0.0, processing});
    want.push_back({CLAP_EVENT_PARAM_GESTURE_END, amountId, 0.0, processing});
    want.push_back({CLAP_EVENT_PARAM_GESTURE_BEGIN, invertId, 0.0, processing});
    want.push_back({CLAP_EVENT_PARAM_VALUE, invertId, 1.0, processing});
    want.push_back({CLAP_EVENT_PARAM_GESTURE_END, invertId, 0.0, processing});
    ASSERT_EQ(h.outEvents.size(), want.size());
    for (int k = 1; k <= steps; ++k) {
      EXPECT_NEAR(h.outEvents[k].value, dx * k * perUnit, 1e-5) << k;
      want[k].value = h.outEvents[k].value;
    }
    EXPECT_EQ(h.outEvents, want);
    double v = 0.0;
    ASSERT_TRUE(h.params->get_value(h.plugin, amountId, &v));
    EXPECT_EQ(v, h.outEvents[steps].value);
    ASSERT_TRUE(h.params->get_value(h.plugin, invertId, &v));
    EXPECT_EQ(v, 1.0);
    if (processing) {
      // The sound took the window's values from the block they came in, as a host's own.
      ClapHost other(OMBRELUNE_CLAP_FILE);
      Schedule set = s;
      set.changes = {{0, amountId, h.outEvents[steps].value}, {0, invertId, 1.0}};
      const Rendered r = other.render(set);
      EXPECT_EQ(heard.left, r.left);
      EXPECT_EQ(heard.right, r.right);
    }
    h.gui->destroy(h.plugin);
    EXPECT_TRUE(h.wrongThreads.empty());
  }
}

TEST_F(ClapWindow, MetersShowASineTheHostRenders) {
  ClapHost& h = *host;
  const Window w = open(h, parent);
  ASSERT_NE(w, 0u);
  idle(h);
  for (int m = 0; m < 3; ++m) EXPECT_LE(meterBar(w, m), 1) << m; // silence
  Schedule s;
  s.input = sine(24000, 0.5, s.rate);
  s.changes = {{0, amountId, 0.6}};
  const Rendered r = h.render(s);
  idle(h);
  // The levels of the last tenth of a second: the meters hold a peak that long.
  const size_t from = s.input.size() - 4800;
  const double want[3] = {peakDb(s.input, from), peakDb(r.left, from), peakDb(r.right, from)};
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    // Within the two pixels of the held peak's mark drawn over the bar's top.
    EXPECT_NEAR(dbOfBar(meterBar(w, m)), want[m], 3.0 * (ui::View::meterHighDb - ui::View::meterLowDb) /
                                                      layout.meterArea(0).h);
  }
  h.gui->destroy(h.plugin);
}

TEST_F(ClapWindow, OpensAndClosesManyTimesAndTwoAtOnce) {
  ClapHost& h = *host;
  for (int round = 0; round < 30; ++round) {
    const Window w = open(h, parent);
    ASSERT_NE(w, 0u) << round;
    h.flush({{0, amountId, round / 40.0}});
    idle(h);
    h.gui->destroy(h.plugin);
  }
  // Made and destroyed without ever being put in a window.
  ASSERT_TRUE(h.gui->create(h.plugin, CLAP_WINDOW_API_X11, false));
  h.gui->destroy(h.plugin);
  // Two plugins' windows side by side, each showing its own plugin.
  const Window otherParent = probe->parentWindow(static_cast<int>(ui::View::defaultWidth));
  ClapHost other(OMBRELUNE_CLAP_FILE);
  const Window a = open(h, parent), b = open(other, otherParent);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  h.flush({{0, amountId, 0.9}});
  other.flush({{0, amountId, 0.9}, {0, bypassId, 1.0}});
  for (int k = 0; k < 4; ++k) {
    idle(h);
    idle(other);
  }
  EXPECT_GT(probe->pixelsOf(a, ui::rightColour), 200);
  EXPECT_LT(probe->pixelsOf(b, ui::rightColour), probe->pixelsOf(a, ui::rightColour) / 4);
  h.gui->destroy(h.plugin);
  idle(other);
  // A host that destroys the plugin with its window still open.
  XDestroyWindow(probe->display, otherParent);
  XSync(probe->display, False);
}

} // namespace
} // namespace plugintest
