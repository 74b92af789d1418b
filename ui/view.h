// The plugin's window, drawn with cairo and free of any windowing system: the transfer curve
// of both outputs for the controls as the host last reported them (the engine's curveOf;
// dimmed while bypassed, as the curve enabling fades in), a dot on each at the
// Input's recent peak, peak meters with a held peak and a clip mark, and the controls, each
// moved by drag, wheel, keyboard and double-click to its default. A host of the view (LV2,
// X11) feeds it port values, a clock and input events in the view's own units, and hears
// the user's changes through a listener. Everything here runs on the window's thread.
#pragma once
#include <cstdint>

#include <cairo.h>

#include "engine/controls.h"

namespace ui {

// The DAW form's ports the window reads or writes, by lv2:index.
namespace port {
constexpr uint32_t amount = 3, gain = 4, invert = 5, mode = 6, enabled = 7, oversampling = 8, latency = 9, mix = 10,
                   autoGain = 11, peakInput = 12, peakLeft = 13, peakRight = 14;
}

// The controls in the order the window shows them. Bypass is the enabled port, inverted.
enum class Control { amount, gain, mix, invert, mode, autoGain, oversampling, bypass };
constexpr int controlCount = 8;

// What the user does, as the host should pass it on: a gesture (a drag, or one step)
// begins, moves the port one or more times, and ends.
class Listener {
public:
  virtual void gestureBegin(uint32_t port) = 0;
  virtual void valueChanged(uint32_t port, float value) = 0;
  virtual void gestureEnd(uint32_t port) = 0;

protected:
  ~Listener() = default;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The colours of the two curves, for the window and for tests that look for them.
struct Colour {
  double r, g, b;
};
constexpr Colour leftColour{1.0, 0.62, 0.18};
constexpr Colour rightColour{0.33, 0.70, 1.0};
constexpr double bypassedAlpha = 0.35; // the curves' opacity while bypassed

class View {
public:
  static constexpr double defaultWidth = 720, defaultHeight = 400;
  static constexpr double minimumWidth = 480, minimumHeight = 280;
  static constexpr double meterLowDb = -60.0, meterHighDb = 12.0; // the meters' scale
  static constexpr double holdSeconds = 2.0;                       // how long a held peak stays
  static constexpr uint32_t doubleClickMs = 400;
  static constexpr double dragSpan = 250.0; // units of drag that move a control's whole range

  explicit View(Listener& listener);

  // From the host: a port's value (controls, latency, meters), and the time in seconds
  // (any origin, never going back) that the held peaks are kept by.
  void portValue(uint32_t index, float value);
  void tick(double seconds);
  // The view's size in its own units (device pixels divided by the scale).
  void resize(double width, double height);
  double width() const { return width_; }
  double height() const { return height_; }

  // Whether something changed since the last draw.
  bool needsDrawing() const { return dirty; }
  // Draws the whole view; the caller has scaled cr to the view's units. scale is the
  // device pixels per unit, so that the curve is computed at every device pixel.
  void draw(cairo_t* cr, double scale);

  // Input in the view's units. fine: the modifier for fine steps is held. time in ms, as
  // the windowing system stamps events.
  void press(double x, double y, bool fine, uint32_t time);
  void motion(double x, double y, bool fine);
  void release();
  void scroll(double x, double y, int steps, bool fine); // steps > 0: up
  enum class Key { decrease, increase, pageDown, pageUp, minimum, maximum, reset, toggle, next, previous };
  void key(Key key, bool fine);

  // What the view shows, for its hosts and tests.
  const engine::Controls& controls() const { return shown; }
  Rect plotArea() const;
  double outputRange() const; // the plot spans -range..range vertically, -1..1 across
  Rect controlArea(Control control) const;
  Rect meterArea(int meter) const; // 0 Input, 1 Out Left, 2 Out Right
  double heldPeakDb(int meter) const { return meters[meter].heldDb; }
  bool clipped(int meter) const { return meters[meter].clip; }
  int focused() const { return focus; }
  // The latency shown, in samples: the port's, or the factor's where that is more. Some
  // hosts (jalv) keep the latency port to themselves and never send it on.
  int shownLatency() const;
  // The text a control shows: its value with units.
  static void valueText(Control control, float value, char* text, int size);
  float valueOf(Control control) const;

private:
  struct Meter {
    double db = -90.0, heldDb = -90.0, heldAt = 0.0;
    bool clip = false;
  };
  static uint32_t portOf(Control control);
  int controlAt(double x, double y) const;
  void change(Control control, float value); // one whole gesture
  void set(Control control, float value);    // within a gesture
  void step(Control control, int steps, bool fine);
  float held(Control control, float value) const;

  void drawPlot(cairo_t* cr, double scale);
  void drawMeters(cairo_t* cr);
  void drawControls(cairo_t* cr);

  Listener& listener;
  engine::Controls shown;
  float latency = 0.0f;
  Meter meters[3];
  double now = 0.0;
  double width_ = defaultWidth, height_ = defaultHeight;
  bool dirty = true;

  int focus = 0;         // the control the keyboard moves
  int dragging = -1;     // the control a drag moves, or -1
  double dragX = 0, dragY = 0;
  float dragStart = 0.0f;
  bool dragFine = false;
  int lastPress = -1;    // for double-clicks
  uint32_t lastPressTime = 0;
};

} // namespace ui
