// The VST3 and CLAP plugins' window in the project's own hosts of each format, in a real X
// server (run under Xvfb by tests/ui/xvfb_run.py, and under valgrind): it embeds in the host's
// window, draws on the host's timer, follows the host's size and scale, sends a drag and a
// click to the host as gestures and values, shows the meters of a sine the host renders, and
// opens and closes many times, two plugins' windows at once too.
// GoogleTest before Xlib, whose macros (None, Bool) its headers would otherwise meet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "clap_host.h"
#include "ui/x11_probe.h"
#include "vst3_host.h"

#include <unistd.h>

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

// An X server, a host's window in it, and what the tests of both formats read off the
// plugin's window.
class WindowTest : public testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server: run through tests/ui/xvfb_run.py";
    probe = std::make_unique<uitest::X11Probe>();
    ASSERT_NE(probe->display, nullptr);
    parent = probe->parentWindow();
  }
  void TearDown() override {
    if (probe != nullptr && parent != 0) XDestroyWindow(probe->display, parent);
  }
  // The X server catches up, then the host's timers fire.
  template <class Host> void idle(Host& h) {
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
  // A drag of Amount by steps motions of dx, and a click on Invert.
  static constexpr int steps = 5, dx = 10;
  void dragAmountAndClickInvert(Window w) {
    const ui::Rect a = layout.controlArea(ui::Control::amount), invert = layout.controlArea(ui::Control::invert);
    probe->drag(w, centreX(a), centreY(a), dx, steps);
    probe->click(w, centreX(invert), centreY(invert));
  }
  // The meters at silence, then after a sine of half the full scale the host rendered: at
  // the levels of its last tenth of a second (the meters hold a peak that long), within the
  // two pixels of the held peak's mark drawn over the bar's top.
  template <class Host> void expectMetersToFollowASine(Host& h, Window w) {
    idle(h);
    for (int m = 0; m < 3; ++m) EXPECT_LE(meterBar(w, m), 1) << m;
    Schedule s;
    s.input = sine(24000, 0.5, s.rate);
    s.changes = {{0, amountId, 0.6}};
    const Rendered r = h.render(s);
    idle(h);
    const size_t from = s.input.size() - static_cast<size_t>(s.rate / 10);
    const double want[3] = {peakDb(s.input, from), peakDb(r.left, from), peakDb(r.right, from)};
    for (int m = 0; m < 3; ++m)
      EXPECT_NEAR(dbOfBar(meterBar(w, m)), want[m],
                  3.0 * (ui::View::meterHighDb - ui::View::meterLowDb) / layout.meterArea(0).h)
          << "meter " << m;
  }

  std::unique_ptr<uitest::X11Probe> probe;
  Window parent = 0;
};

class ClapWindow : public WindowTest {
protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host = std::make_unique<ClapHost>(OMBRELUNE_CLAP_FILE);
    ASSERT_NE(host->gui, nullptr);
    ASSERT_NE(host->timerSupport, nullptr);
  }
  void TearDown() override {
    host.reset();
    WindowTest::TearDown();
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
  std::unique_ptr<ClapHost> host;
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

// Without a scale from the host, the X server's (a HiDPI desktop's Xft.dpi of 192): the window
// opens at twice the size it told before, and asks the host for it.
TEST_F(ClapWindow, TakesTheServersScaleWhereTheHostGivesNone) {
  ClapHost& h = *host;
  probe->setDpi(192);
  ASSERT_TRUE(h.gui->create(h.plugin, CLAP_WINDOW_API_X11, false));
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(h.gui->get_size(h.plugin, &width, &height));
  EXPECT_EQ(width, static_cast<uint32_t>(ui::View::defaultWidth));
  clap_window_t parentWindow{};
  parentWindow.api = CLAP_WINDOW_API_X11;
  parentWindow.x11 = parent;
  ASSERT_TRUE(h.gui->set_parent(h.plugin, &parentWindow));
  probe->setDpi(0);
  const std::vector<std::pair<uint32_t, uint32_t>> want{
      {static_cast<uint32_t>(2 * ui::View::defaultWidth), static_cast<uint32_t>(2 * ui::View::defaultHeight)}};
  EXPECT_EQ(h.resizeRequests, want);
  ASSERT_TRUE(h.gui->get_size(h.plugin, &width, &height));
  EXPECT_EQ(std::make_pair(width, height), want[0]);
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
    dragAmountAndClickInvert(w);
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
  expectMetersToFollowASine(h, w);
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

// The VST3 editor: a view the host sets its frame on and attaches to its X11 window.
class Vst3Window : public WindowTest {
protected:
  using ViewPtr = v3_plugin_view_cpp**;
  static ViewPtr create(Vst3Host& h) {
    return reinterpret_cast<ViewPtr>((*h.controller)->ctrl.create_view(h.controller, "editor"));
  }
  // A view made and attached to the host's window in; its X window, or 0.
  Window open(Vst3Host& h, ViewPtr& view, Window in, float scale = 0.0f) {
    view = create(h);
    if (view == nullptr) return 0;
    if (scale > 0.0f) {
      v3_plugin_view_content_scale_cpp** s = nullptr;
      if ((*view)->query_interface(view, v3_plugin_view_content_scale_iid, reinterpret_cast<void**>(&s)) != V3_OK)
        return 0;
      (*s)->scale.set_content_scale_factor(s, scale);
      (*s)->unref(s);
    }
    (*view)->view.set_frame(view, h.frame());
    if ((*view)->view.attached(view, reinterpret_cast<void*>(in), V3_VIEW_PLATFORM_TYPE_X11) != V3_OK) return 0;
    XSync(probe->display, False);
    return probe->childOf(in);
  }
  static void close(ViewPtr view) {
    (*view)->view.removed(view);
    (*view)->unref(view);
  }
  static void set(Vst3Host& h, uint32_t id, double plain) {
    (*h.controller)->ctrl.set_parameter_normalised(h.controller, id, h.normalized(id, plain));
  }
  static v3_view_rect sizeOf(ViewPtr view) {
    v3_view_rect r{};
    EXPECT_EQ((*view)->view.get_size(view, &r), V3_OK);
    return r;
  }
};

TEST_F(Vst3Window, EmbedsInTheHostsWindowDrawsOnItsRunLoopAndFollowsItsSize) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  EXPECT_EQ((*h.controller)->ctrl.create_view(h.controller, "another"), nullptr);
  ViewPtr view = nullptr;
  const Window w = open(h, view, parent);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(w, 0u);
  EXPECT_EQ((*view)->view.is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11), V3_TRUE);
  EXPECT_NE((*view)->view.is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_HWND), V3_TRUE);
  ASSERT_EQ(h.timers.size(), 1u);
  EXPECT_GT(h.timers[0].second, 0u);
  EXPECT_LE(h.timers[0].second, 50u);
  EXPECT_EQ(probe->parentOf(w), parent);
  v3_view_rect r = sizeOf(view);
  EXPECT_EQ(r.right - r.left, static_cast<int32_t>(ui::View::defaultWidth));
  EXPECT_EQ(r.bottom - r.top, static_cast<int32_t>(ui::View::defaultHeight));
  EXPECT_TRUE(h.resizeRequests.empty());
  // Values the host sets on the controller (automation, its own controls) are drawn.
  set(h, amountId, 0.7);
  idle(h);
  const int left = probe->pixelsOf(w, ui::leftColour), right = probe->pixelsOf(w, ui::rightColour);
  EXPECT_GT(left, 200);
  EXPECT_GT(right, 200);
  set(h, bypassId, 1.0);
  idle(h);
  EXPECT_LT(probe->pixelsOf(w, ui::rightColour), right / 4);
  set(h, bypassId, 0.0);
  EXPECT_EQ((*view)->view.can_resize(view), V3_TRUE);
  v3_view_rect small{0, 0, 100, 100};
  ASSERT_EQ((*view)->view.check_size_constraint(view, &small), V3_OK);
  EXPECT_EQ(small.right, static_cast<int32_t>(ui::View::minimumWidth));
  EXPECT_EQ(small.bottom, static_cast<int32_t>(ui::View::minimumHeight));
  v3_view_rect larger{0, 0, 960, 700};
  ASSERT_EQ((*view)->view.on_size(view, &larger), V3_OK);
  idle(h);
  int w2 = 0, h2 = 0;
  probe->sizeOf(w, w2, h2);
  EXPECT_EQ(w2, 960);
  EXPECT_EQ(h2, 700);
  EXPECT_EQ(sizeOf(view).right, 960);
  EXPECT_GT(probe->pixelsOf(w, ui::leftColour), left);
  close(view);
  EXPECT_TRUE(h.timers.empty());
  XSync(probe->display, False);
  EXPECT_EQ(probe->childOf(parent), 0u);
  EXPECT_TRUE(h.wrongThreads.empty());
}

TEST_F(Vst3Window, RefusesAHostWithoutARunLoopOrAnotherPlatform) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  ViewPtr view = create(h);
  ASSERT_NE(view, nullptr);
  (*view)->view.set_frame(view, h.frame());
  EXPECT_NE((*view)->view.attached(view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_HWND), V3_OK);
  h.runLoop = false;
  EXPECT_NE((*view)->view.attached(view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
  XSync(probe->display, False);
  EXPECT_EQ(probe->childOf(parent), 0u);
  h.runLoop = true;
  EXPECT_EQ((*view)->view.attached(view, reinterpret_cast<void*>(parent), V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
  close(view);
}

TEST_F(Vst3Window, TakesTheHostsContentScale) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  ViewPtr view = nullptr;
  const Window w = open(h, view, parent, 2.0f);
  ASSERT_NE(w, 0u);
  v3_view_rect r = sizeOf(view);
  EXPECT_EQ(r.right, static_cast<int32_t>(2 * ui::View::defaultWidth));
  EXPECT_EQ(r.bottom, static_cast<int32_t>(2 * ui::View::defaultHeight));
  int w2 = 0, h2 = 0;
  probe->sizeOf(w, w2, h2);
  EXPECT_EQ(w2, r.right);
  EXPECT_EQ(h2, r.bottom);
  // A new scale while open: the view asks the host for its new size, and has it.
  v3_plugin_view_content_scale_cpp** s = nullptr;
  ASSERT_EQ((*view)->query_interface(view, v3_plugin_view_content_scale_iid, reinterpret_cast<void**>(&s)), V3_OK);
  EXPECT_EQ((*s)->scale.set_content_scale_factor(s, 1.0f), V3_OK);
  (*s)->unref(s);
  ASSERT_EQ(h.resizeRequests.size(), 1u);
  EXPECT_EQ(h.resizeRequests[0].right, static_cast<int32_t>(ui::View::defaultWidth));
  EXPECT_EQ(h.resizeRequests[0].bottom, static_cast<int32_t>(ui::View::defaultHeight));
  XSync(probe->display, False);
  probe->sizeOf(w, w2, h2);
  EXPECT_EQ(w2, static_cast<int>(ui::View::defaultWidth));
  close(view);
}

TEST_F(Vst3Window, TakesTheServersScaleWhereTheHostGivesNone) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  probe->setDpi(192);
  ViewPtr view = nullptr;
  const Window w = open(h, view, parent);
  probe->setDpi(0);
  ASSERT_NE(w, 0u);
  // It asked the frame for twice the size, and the host gave it.
  ASSERT_EQ(h.resizeRequests.size(), 1u);
  EXPECT_EQ(h.resizeRequests[0].right, static_cast<int32_t>(2 * ui::View::defaultWidth));
  EXPECT_EQ(h.resizeRequests[0].bottom, static_cast<int32_t>(2 * ui::View::defaultHeight));
  int w2 = 0, h2 = 0;
  probe->sizeOf(w, w2, h2);
  EXPECT_EQ(w2, static_cast<int>(2 * ui::View::defaultWidth));
  EXPECT_EQ(h2, static_cast<int>(2 * ui::View::defaultHeight));
  close(view);
}

TEST_F(Vst3Window, ADragAndAClickReachTheHostAsEdits) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  ViewPtr view = nullptr;
  const Window w = open(h, view, parent);
  ASSERT_NE(w, 0u);
  idle(h);
  dragAmountAndClickInvert(w);
  idle(h);
  using E = Vst3Host::Edit;
  std::vector<E> want{{E::begin, amountId, 0.0}};
  const double perUnit = (h.normalized(amountId, 0.99) - h.normalized(amountId, -0.99)) / ui::View::dragSpan;
  ASSERT_EQ(h.edits.size(), static_cast<size_t>(steps + 5));
  for (int k = 1; k <= steps; ++k) {
    EXPECT_NEAR(h.edits[k].normalized - h.normalized(amountId, 0.0), dx * k * perUnit, 1e-5) << k;
    want.push_back({E::perform, amountId, h.edits[k].normalized});
  }
  want.insert(want.end(), {{E::end, amountId, 0.0},
                           {E::begin, invertId, 0.0},
                           {E::perform, invertId, h.normalized(invertId, 1.0)},
                           {E::end, invertId, 0.0}});
  EXPECT_EQ(h.edits, want);
  // The controller holds what the editor set, as the format has an editor do.
  EXPECT_EQ((*h.controller)->ctrl.get_parameter_normalised(h.controller, amountId), h.edits[steps].normalized);
  EXPECT_EQ((*h.controller)->ctrl.get_parameter_normalised(h.controller, invertId), h.normalized(invertId, 1.0));
  // The host passes the edits to the processor as points: the sound follows.
  Schedule s;
  s.input = sine(4096, 0.5, s.rate);
  s.changes = {{0, amountId, (*h.controller)->ctrl.normalised_parameter_to_plain(h.controller, amountId,
                                                                                  h.edits[steps].normalized)},
               {0, invertId, 1.0}};
  const Rendered heard = h.render(s);
  ClapHost reference(OMBRELUNE_CLAP_FILE);
  const Rendered r = reference.render(s);
  EXPECT_EQ(heard.left, r.left);
  EXPECT_EQ(heard.right, r.right);
  close(view);
  EXPECT_TRUE(h.wrongThreads.empty());
}

TEST_F(Vst3Window, MetersShowASineTheHostRenders) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  ViewPtr view = nullptr;
  const Window w = open(h, view, parent);
  ASSERT_NE(w, 0u);
  expectMetersToFollowASine(h, w);
  close(view);
}

TEST_F(Vst3Window, OpensAndClosesManyTimesAndTwoAtOnce) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  for (int round = 0; round < 30; ++round) {
    ViewPtr view = nullptr;
    const Window w = open(h, view, parent);
    ASSERT_NE(w, 0u) << round;
    set(h, amountId, round / 40.0);
    idle(h);
    close(view);
  }
  // Made and released without ever being attached.
  ViewPtr once = create(h);
  ASSERT_NE(once, nullptr);
  (*once)->unref(once);
  // Two plugins' views side by side, each showing its own plugin.
  const Window otherParent = probe->parentWindow(static_cast<int>(ui::View::defaultWidth));
  Vst3Host other(OMBRELUNE_VST3_BINARY);
  ViewPtr a = nullptr, b = nullptr;
  const Window wa = open(h, a, parent), wb = open(other, b, otherParent);
  ASSERT_NE(wa, 0u);
  ASSERT_NE(wb, 0u);
  set(h, amountId, 0.9);
  set(other, amountId, 0.9);
  set(other, bypassId, 1.0);
  for (int k = 0; k < 4; ++k) {
    idle(h);
    idle(other);
  }
  EXPECT_GT(probe->pixelsOf(wa, ui::rightColour), 200);
  EXPECT_LT(probe->pixelsOf(wb, ui::rightColour), probe->pixelsOf(wa, ui::rightColour) / 4);
  close(a);
  idle(other);
  XDestroyWindow(probe->display, otherParent);
  XSync(probe->display, False);
  close(b);
}

// A plugin installed without the window's library beside it (as the Linux release has it):
// no window, so the host shows its own controls, and nothing else changes.
TEST(PluginWithoutItsWindowLibrary, OffersNoWindowAndStillRuns) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(testing::TempDir()) / ("no-window-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::copy_file(OMBRELUNE_CLAP_FILE, folder / "Ombrelune-Arc2.clap", fs::copy_options::overwrite_existing);
  fs::copy_file(OMBRELUNE_VST3_BINARY, folder / "Ombrelune-Arc2.so", fs::copy_options::overwrite_existing);
  ASSERT_TRUE(fs::exists(fs::path(OMBRELUNE_CLAP_FILE).parent_path() / "Ombrelune-Arc2-window.so"));
  Schedule s;
  s.input = sine(2048, 0.5, s.rate);
  s.changes = {{0, amountId, 0.4}};
  {
    ClapHost with(OMBRELUNE_CLAP_FILE), without((folder / "Ombrelune-Arc2.clap").string());
    ASSERT_NE(without.gui, nullptr);
    EXPECT_FALSE(without.gui->create(without.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE(without.timers.empty());
    EXPECT_EQ(without.render(s).left, with.render(s).left);
  }
  {
    Vst3Host with(OMBRELUNE_VST3_BINARY), without((folder / "Ombrelune-Arc2.so").string());
    EXPECT_EQ((*without.controller)->ctrl.create_view(without.controller, "editor"), nullptr);
    EXPECT_EQ(without.render(s).right, with.render(s).right);
  }
  fs::remove_all(folder);
}

} // namespace
} // namespace plugintest
