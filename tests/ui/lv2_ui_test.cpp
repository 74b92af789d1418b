// The LV2 UI as a host loads it, in a real X server (run under Xvfb by xvfb_run.py, under
// valgrind too): it embeds in the host's window, asks the host for its size, draws the
// curve when idle is called, follows a host's resize, turns the user's clicks and drags
// into port writes inside touch gestures, and opens and closes many times, two at once too,
// without a fault or a leak.
// GoogleTest before Xlib, whose macros (None, Bool) its headers would otherwise meet.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <lv2/ui/ui.h>

#include "ui/view.h"
#include "x11_probe.h"

namespace {

const std::string binary = OMBRELUNE_UI_BINARY;
constexpr const char* pluginUri = "https://ombrelune.example.org/plugins/arc2-daw";

// What the UI told the host.
struct HostLog {
  std::vector<std::pair<uint32_t, float>> writes;
  std::vector<std::pair<uint32_t, bool>> touches;
  int width = 0, height = 0;
};

void writeOf(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  auto* log = static_cast<HostLog*>(controller);
  ASSERT_EQ(format, 0u);
  ASSERT_EQ(size, sizeof(float));
  float v;
  std::memcpy(&v, buffer, sizeof v);
  log->writes.push_back({port, v});
}
void touchOf(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
  static_cast<HostLog*>(handle)->touches.push_back({port, grabbed});
}
int resizeOf(LV2UI_Feature_Handle handle, int w, int h) {
  static_cast<HostLog*>(handle)->width = w;
  static_cast<HostLog*>(handle)->height = h;
  return 0;
}

class Lv2Ui : public testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server: run through tests/ui/xvfb_run.py";
    probe = std::make_unique<uitest::X11Probe>();
    display = probe->display;
    ASSERT_NE(display, nullptr);
    library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(entry(1), nullptr);
    idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    resize = static_cast<const LV2UI_Resize*>(descriptor->extension_data(LV2_UI__resize));
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(resize, nullptr);
    parent = probe->parentWindow();
  }
  void TearDown() override {
    if (display != nullptr) {
      if (parent != 0) XDestroyWindow(display, parent);
    }
    probe.reset();
    if (library != nullptr) dlclose(library);
  }

  struct Instance {
    LV2UI_Handle handle = nullptr;
    Window window = 0;
  };
  Instance open(HostLog& log, bool withTouch = true, Window in = 0) {
    LV2UI_Resize hostResize{&log, resizeOf};
    LV2UI_Touch touch{&log, touchOf};
    const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(in != 0 ? in : parent)};
    const LV2_Feature resizeFeature{LV2_UI__resize, &hostResize};
    const LV2_Feature touchFeature{LV2_UI__touch, &touch};
    const LV2_Feature* features[] = {&parentFeature, &resizeFeature, withTouch ? &touchFeature : nullptr, nullptr};
    LV2UI_Widget widget = nullptr;
    Instance i;
    i.handle = descriptor->instantiate(descriptor, pluginUri, "", writeOf, &log, &widget, features);
    i.window = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
    return i;
  }
  void event(const Instance& i, uint32_t port, float value) {
    descriptor->port_event(i.handle, port, sizeof value, 0, &value);
  }
  // Lets the X server catch up, then the UI read its events and draw.
  void settle(const Instance& i) {
    for (int k = 0; k < 3; ++k) {
      XSync(display, False);
      idle->idle(i.handle);
    }
    XSync(display, False);
  }
  int pixelsOf(Window w, ui::Colour c) { return probe->pixelsOf(w, c); }
  void send(Window w, int type, int x, int y, unsigned button, unsigned state = 0) {
    probe->send(w, type, x, y, button, state);
  }

  std::unique_ptr<uitest::X11Probe> probe;
  Display* display = nullptr;
  void* library = nullptr;
  const LV2UI_Descriptor* descriptor = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  const LV2UI_Resize* resize = nullptr;
  Window parent = 0;
};

TEST_F(Lv2Ui, EmbedsInTheHostsWindowAsksForItsSizeAndDrawsWhenIdle) {
  HostLog log;
  const Instance ui = open(log);
  ASSERT_NE(ui.handle, nullptr);
  Window root, up, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(display, ui.window, &root, &up, &children, &count));
  if (children != nullptr) XFree(children);
  EXPECT_EQ(up, parent);
  EXPECT_EQ(log.width, static_cast<int>(ui::View::defaultWidth));
  EXPECT_EQ(log.height, static_cast<int>(ui::View::defaultHeight));
  event(ui, ui::port::amount, 0.7f);
  settle(ui);
  const int left = pixelsOf(ui.window, ui::leftColour), right = pixelsOf(ui.window, ui::rightColour);
  EXPECT_GT(left, 200);
  EXPECT_GT(right, 200);
  // The host makes it larger: the drawing follows.
  EXPECT_EQ(resize->ui_resize(ui.handle, 960, 700), 0);
  settle(ui);
  XWindowAttributes a;
  XGetWindowAttributes(display, ui.window, &a);
  EXPECT_EQ(a.width, 960);
  EXPECT_EQ(a.height, 700);
  EXPECT_GT(pixelsOf(ui.window, ui::leftColour), left);
  descriptor->cleanup(ui.handle);
}

TEST_F(Lv2Ui, ADragAndClicksAreWrittenToThePortsInsideTouchGestures) {
  for (bool withTouch : {true, false}) {
    SCOPED_TRACE(withTouch ? "with touch" : "without touch");
    HostLog log;
    const Instance ui = open(log, withTouch);
    ASSERT_NE(ui.handle, nullptr);
    settle(ui);
    // Where the view lays the controls out at its default size (scale 1 under Xvfb).
    struct Null final : ui::Listener {
      void gestureBegin(uint32_t) override {}
      void valueChanged(uint32_t, float) override {}
      void gestureEnd(uint32_t) override {}
    } null;
    const ui::View layout(null);
    const ui::Rect amount = layout.controlArea(ui::Control::amount), invert = layout.controlArea(ui::Control::invert);
    const int ax = static_cast<int>(amount.x + amount.w / 2), ay = static_cast<int>(amount.y + amount.h / 2);
    send(ui.window, ButtonPress, ax, ay, Button1);
    for (int k = 1; k <= 5; ++k) send(ui.window, MotionNotify, ax + 10 * k, ay, 0, Button1Mask);
    send(ui.window, ButtonRelease, ax + 50, ay, Button1);
    send(ui.window, ButtonPress, static_cast<int>(invert.x + 5), static_cast<int>(invert.y + 5), Button1);
    send(ui.window, ButtonRelease, static_cast<int>(invert.x + 5), static_cast<int>(invert.y + 5), Button1);
    settle(ui);
    ASSERT_FALSE(log.writes.empty());
    EXPECT_EQ(log.writes.back(), (std::pair<uint32_t, float>{ui::port::invert, 1.0f}));
    float last = 0.0f;
    int amountWrites = 0;
    for (auto [p, v] : log.writes)
      if (p == ui::port::amount) {
        EXPECT_GT(v, last);
        last = v;
        ++amountWrites;
      }
    EXPECT_EQ(amountWrites, 5);
    EXPECT_NEAR(last, 50 * 1.98 / 250, 1e-4);
    if (withTouch) {
      const std::vector<std::pair<uint32_t, bool>> want{
          {ui::port::amount, true}, {ui::port::amount, false}, {ui::port::invert, true}, {ui::port::invert, false}};
      EXPECT_EQ(log.touches, want);
    } else {
      EXPECT_TRUE(log.touches.empty());
    }
    descriptor->cleanup(ui.handle);
  }
}

TEST_F(Lv2Ui, ClosesAfterTheHostDestroyedItsWindow) {
  // Hosts destroy their own window, ours inside it, before they clean the UI up.
  HostLog log;
  const Instance ui = open(log);
  ASSERT_NE(ui.handle, nullptr);
  settle(ui);
  XDestroyWindow(display, parent);
  parent = 0;
  XSync(display, False);
  idle->idle(ui.handle); // events of a window that is gone
  descriptor->cleanup(ui.handle);
  // Still here, and the X server still answers.
  EXPECT_NE(XDefaultRootWindow(display), 0u);
  XSync(display, False);
}

TEST_F(Lv2Ui, RefusesWithoutAParentOrForAnotherPlugin) {
  HostLog log;
  LV2UI_Widget widget = nullptr;
  const LV2_Feature* none[] = {nullptr};
  EXPECT_EQ(descriptor->instantiate(descriptor, pluginUri, "", writeOf, &log, &widget, none), nullptr);
  const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
  const LV2_Feature* features[] = {&parentFeature, nullptr};
  EXPECT_EQ(descriptor->instantiate(descriptor, "https://ombrelune.example.org/plugins/arc2", "", writeOf, &log,
                                    &widget, features),
            nullptr);
}

TEST_F(Lv2Ui, OpensAndClosesManyTimesAndTwoAtOnce) {
  for (int round = 0; round < 40; ++round) {
    HostLog log;
    const Instance ui = open(log);
    ASSERT_NE(ui.handle, nullptr) << round;
    event(ui, ui::port::peakInput, -6.0f);
    event(ui, ui::port::amount, round / 50.0f);
    settle(ui);
    descriptor->cleanup(ui.handle);
  }
  // Two hosts' windows side by side, as two plugins' windows would be.
  const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
  XMoveWindow(display, parent, 0, 0);
  XMoveWindow(display, other, static_cast<int>(ui::View::defaultWidth), 0);
  XMapWindow(display, other);
  XSync(display, False);
  HostLog one, two;
  const Instance a = open(one), b = open(two, true, other);
  ASSERT_NE(a.handle, nullptr);
  ASSERT_NE(b.handle, nullptr);
  EXPECT_NE(a.window, b.window);
  // Each shows its own plugin's state: one the curves, the other bypassed, dimmed.
  event(a, ui::port::amount, 0.9f);
  event(b, ui::port::amount, 0.9f);
  event(b, ui::port::enabled, 0.0f);
  for (int k = 0; k < 5; ++k) {
    settle(a);
    settle(b);
  }
  EXPECT_GT(pixelsOf(a.window, ui::rightColour), 200);
  EXPECT_LT(pixelsOf(b.window, ui::rightColour), pixelsOf(a.window, ui::rightColour) / 4);
  descriptor->cleanup(a.handle);
  settle(b);
  descriptor->cleanup(b.handle);
  XDestroyWindow(display, other);
}

} // namespace
