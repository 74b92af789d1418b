/*
 * Draws the curve, meters and controls with cairo and turns pointer and key input into parameter
 * changes. Values from outside enter through portValue(), which stores them and marks the view
 * dirty. User input goes through change(), or through press(), motion() and release() for a drag,
 * and ends in set(), which stores the value by the same portValue() and then tells the listener.
 * Each gestureBegin needs its gestureEnd, so a drag in progress blocks wheel and keys. Layout is
 * worked out from the current size whenever it is needed, so drawing and hit testing agree. Held
 * peaks use the time last given to tick().
 */
#include "ui/view.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/engine.h"
#include "oversampling/oversampler.h"
#include "waveshaper/decibels.h"

namespace ui {
namespace {

// Each control's range, default and steps: a wheel notch or arrow key moves one step (a
// tenth of it with the fine modifier), a drag of dragSpan units moves the whole range.
struct Range {
  // The fallback is both the value a double click or reset restores and the point a continuous bar
  // is drawn from. For on/off entries step() looks only at the direction, not at the step size.
  const char* label;
  float minimum, maximum, fallback, step;
  bool continuous;
};
// Indexed by the Control's number, so the rows must stand in the order of that enum.
constexpr Range ranges[controlCount] = {
    {"Amount", -0.99f, 0.99f, 0.0f, 0.01f, true},
    {"Gain", -40.0f, 20.0f, 0.0f, 0.5f, true},
    {"Mix", 0.0f, 100.0f, 100.0f, 1.0f, true},
    {"Invert", 0.0f, 1.0f, 0.0f, 1.0f, false},
    {"Mode", 0.0f, 1.0f, 0.0f, 1.0f, false},
    {"Auto gain", 0.0f, 1.0f, 0.0f, 1.0f, false},
    {"Oversampling", 1.0f, 8.0f, 1.0f, 1.0f, false},
    {"Bypass", 0.0f, 1.0f, 0.0f, 1.0f, false},
};
constexpr double dragSpan = View::dragSpan;
constexpr double fineDivisor = 10.0;
constexpr float factors[] = {1.0f, 2.0f, 4.0f, 8.0f};

constexpr double margin = 12.0, controlsHeight = 58.0, metersWidth = 120.0;

const Range& rangeOf(Control c) { return ranges[static_cast<int>(c)]; }

// The cuts lie halfway between neighbouring factors, so a value in between goes to the nearer one:
// 5 is below 6 and becomes 4x, 7 becomes 8x.
int factorIndex(float value) { return value < 1.5f ? 0 : value < 3.0f ? 1 : value < 6.0f ? 2 : 3; }

float clampTo(float v, float low, float high) { return v < low ? low : v > high ? high : v; }

void colour(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Text at a size, made smaller where it would be wider than fit (0: any width).
void text(cairo_t* cr, double x, double y, const char* s, double size, bool centred = false, double fit = 0) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s, &e);
  // Scaled by the ratio of widths: size 13 with an advance of 100 and a fit of 80 becomes 10.4.
  // The extents are then taken again, because centring below depends on them.
  if (fit > 0 && e.x_advance > fit) {
    cairo_set_font_size(cr, size * fit / e.x_advance);
    cairo_text_extents(cr, s, &e);
  }
  // Centres the inked width; the bearing is taken off because the ink need not start at the
  // origin.
  if (centred) x -= e.width / 2 + e.x_bearing;
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s);
}

} // namespace

View::View(Listener& l) : listener(l) {}

uint32_t View::portOf(Control c) {
  switch (c) {
  case Control::amount: return port::amount;
  case Control::gain: return port::gain;
  case Control::mix: return port::mix;
  case Control::invert: return port::invert;
  case Control::mode: return port::mode;
  case Control::autoGain: return port::autoGain;
  case Control::oversampling: return port::oversampling;
  // Bypass shares the enabled port with its sense reversed; valueOf() and set() do the turning
  // over.
  case Control::bypass: return port::enabled;
  }
  return port::amount;
}

// Reduces the stored port values to what a control can show: a switch gives exactly 0 or 1 and
// oversampling one of the four factors, so callers may compare with == and toggle by 1 - value.
float View::valueOf(Control c) const {
  switch (c) {
  case Control::amount: return shown.amount;
  case Control::gain: return shown.gainDb;
  case Control::mix: return shown.mix;
  case Control::invert: return shown.invert > 0.0f ? 1.0f : 0.0f;
  case Control::mode: return shown.mode >= 0.5f ? 1.0f : 0.0f;
  case Control::autoGain: return shown.autoGain > 0.0f ? 1.0f : 0.0f;
  case Control::oversampling: return factors[factorIndex(shown.oversampling)];
  case Control::bypass: return shown.enabled > 0.0f ? 0.0f : 1.0f;
  }
  return 0.0f;
}

void View::portValue(uint32_t index, float value) {
  // A NaN is no value: the last one stands, as the plugin keeps it.
  if (value != value) return;
  switch (index) {
  case port::amount: shown.amount = value; break;
  case port::gain: shown.gainDb = value; break;
  case port::invert: shown.invert = value; break;
  case port::mode: shown.mode = value; break;
  case port::enabled: shown.enabled = value; break;
  case port::oversampling: shown.oversampling = value; break;
  case port::mix: shown.mix = value; break;
  case port::autoGain: shown.autoGain = value; break;
  case port::latency: latency = value; break;
  case port::peakInput:
  case port::peakLeft:
  case port::peakRight: {
    // Relies on the three peak ports having consecutive numbers, starting with the Input's.
    Meter& m = meters[index - port::peakInput];
    m.db = value;
    // A higher peak is taken at once, a lower one only when the held one has outlived holdSeconds.
    // The time is that of the last tick(), not of this call.
    if (value >= m.heldDb || now - m.heldAt > holdSeconds) {
      m.heldDb = value;
      m.heldAt = now;
    }
    // Latched: later quiet levels leave the mark, and a level of exactly 0 dBFS does not set it.
    if (value > 0.0f) m.clip = true;
    break;
  }
  // An unknown port returns before the view is marked dirty, so it causes no redraw.
  default: return;
  }
  dirty = true;
}

// Lets held peaks fall even when no new level arrives, as happens when FormWindow::read() skips a
// level that repeats. If -3 is held and the level stays at -20, the mark drops to -20 once
// holdSeconds have passed.
void View::tick(double seconds) {
  now = seconds;
  for (Meter& m : meters)
    if (now - m.heldAt > holdSeconds && m.heldDb != m.db) {
      m.heldDb = m.db;
      m.heldAt = now;
      dirty = true;
    }
}

void View::resize(double w, double h) {
  width_ = w < minimumWidth ? minimumWidth : w;
  height_ = h < minimumHeight ? minimumHeight : h;
  dirty = true;
}

Rect View::plotArea() const {
  // The largest square that fits beside the meters and above the controls, with three margins each
  // way. At 800 by 500 units the height leaves 500 - 58 - 36 = 406 and the width 800 - 120 - 36 =
  // 644, so the side is 406.
  const double side = std::fmin(height_ - controlsHeight - 3 * margin, width_ - metersWidth - 3 * margin);
  return {margin, margin, side, side};
}

// The plot's vertical half-range. It grows with a gain above 0 dB so the curve still fits, about
// 10 at +20 dB, but stays at 1 below that, so a reduced gain shows as a flatter curve.
double View::outputRange() const {
  const double gain = decibels::gainOf(clampTo(shown.gainDb, -40.0f, 20.0f));
  return gain > 1.0 ? gain : 1.0;
}

Rect View::meterArea(int meter) const {
  const Rect plot = plotArea();
  const double x0 = plot.x + plot.w + margin + 6, barWidth = 18, gap = 18;
  // Below the bars: the names, the held peaks, "dBFS peak" and the latency, 74 units.
  return {x0 + meter * (barWidth + gap), plot.y + 14, barWidth, plot.h - 88};
}

Rect View::controlArea(Control c) const {
  // One more margin than controls, so both ends have one: eight controls in 800 units get (800 -
  // 108) / 8 = 86.5 each.
  const double w = (width_ - margin * (controlCount + 1)) / controlCount;
  const int i = static_cast<int>(c);
  return {margin + i * (w + margin), height_ - margin - controlsHeight, w, controlsHeight};
}

int View::controlAt(double x, double y) const {
  for (int i = 0; i < controlCount; ++i)
    if (controlArea(static_cast<Control>(i)).contains(x, y)) return i;
  // The margins between boxes belong to no control.
  return -1;
}

// Brings any wanted value to one the control can have, so that callers such as step() and motion()
// may overshoot freely.
float View::held(Control c, float value) const {
  const Range& r = rangeOf(c);
  if (c == Control::oversampling) return factors[factorIndex(value)];
  if (!r.continuous) return value >= 0.5f ? 1.0f : 0.0f;
  return clampTo(value, r.minimum, r.maximum);
}

// Within a gesture: the port is told only when the value moves.
void View::set(Control c, float value) {
  value = held(c, value);
  // Compared after held(), so dragging on past the end of a range or a rounding to the same factor
  // sends nothing.
  if (value == valueOf(c)) return;
  const float v = c == Control::bypass ? 1.0f - value : value;
  // Stored before the listener hears of it, so the view shows the change without waiting for the
  // host to send it back.
  portValue(portOf(c), v);
  listener.valueChanged(portOf(c), v);
}

// A complete gesture around one value. Begin and end are sent even if set() finds nothing to
// change, as with an arrow key at the end of the range.
void View::change(Control c, float value) {
  listener.gestureBegin(portOf(c));
  set(c, value);
  listener.gestureEnd(portOf(c));
}

void View::step(Control c, int steps, bool fine) {
  const Range& r = rangeOf(c);
  float value = valueOf(c);
  if (c == Control::oversampling) {
    // Steps move along the list of factors, not in numbers: from 4x, index 2, one step down gives
    // index 1, which is 2x. The index is held at the ends, and fine has no effect.
    int i = factorIndex(value) + steps;
    value = factors[i < 0 ? 0 : i > 3 ? 3 : i];
  } else if (!r.continuous) {
    // The direction sets the state rather than toggling it, so turning the wheel further up leaves
    // a switch on.
    value = steps > 0 ? 1.0f : steps < 0 ? 0.0f : value;
  } else {
    // Whole steps from the value, so that fine and coarse steps land on their grids.
    const double unit = fine ? r.step / fineDivisor : r.step;
    // Gain 3.3 with unit 0.5 is 6.6 units, rounded to 7; one step up gives 8 units, 4.0 dB, and
    // one down gives 3.0 dB. Results beyond the range are held by set().
    value = static_cast<float>((std::round(value / unit) + steps) * unit);
  }
  change(c, value);
}

// Meters are tested first, then controls. A continuous control opens a gesture that stays open
// until release(); the others finish theirs within this call.
void View::press(double x, double y, bool fine, uint32_t time) {
  for (int i = 0; i < 3; ++i)
    if (meterArea(i).contains(x, y)) {
      // A click on a meter clears the clip marks and the held peaks.
      for (Meter& m : meters) {
        m.clip = false;
        // The current level becomes the new held peak, so the mark starts again from what is
        // sounding now.
        m.heldDb = m.db;
        m.heldAt = now;
      }
      dirty = true;
      return;
    }
  const int hit = controlAt(x, y);
  if (hit < 0) return;
  const Control c = static_cast<Control>(hit);
  focus = hit;
  dirty = true;
  const bool doubled = hit == lastPress && time - lastPressTime <= doubleClickMs;
  // Forgotten after a double click, so a quick third click counts as a first one and not as
  // another double.
  lastPress = doubled ? -1 : hit;
  lastPressTime = time;
  if (doubled) {
    // A drag still open from the first press is ended before change() opens a new gesture, so
    // gestures on the port do not nest.
    if (dragging >= 0) release();
    change(c, rangeOf(c).fallback);
    return;
  }
  if (rangeOf(c).continuous) {
    dragging = hit;
    dragX = x;
    dragY = y;
    // The drag works from this value and position; motion() adds the whole distance to it each
    // time.
    dragStart = valueOf(c);
    dragFine = fine;
    listener.gestureBegin(portOf(c));
    return;
  }
  if (c == Control::oversampling) {
    // The box is split into the four factors: the one under the pointer is chosen.
    const Rect r = controlArea(c);
    // In a box 86.5 wide, a click 50 units in gives 50 / 86.5 * 4 = 2.3, index 2, which is 4x. The
    // clamp below catches a click on the right edge, which would give 4.
    const int i = static_cast<int>((x - r.x) / r.w * 4);
    change(c, factors[i < 0 ? 0 : i > 3 ? 3 : i]);
    return;
  }
  change(c, 1.0f - valueOf(c));
}

void View::motion(double x, double y, bool fine) {
  if (dragging < 0) return;
  const Control c = static_cast<Control>(dragging);
  // Without a new start the whole distance so far would be counted at the new rate and the value
  // would jump.
  if (fine != dragFine) {
    // The modifier pressed or let go mid-drag: the drag goes on from here at the new rate.
    dragStart = valueOf(c);
    dragX = x;
    dragY = y;
    dragFine = fine;
    return;
  }
  const Range& r = rangeOf(c);
  const double moved = (x - dragX) - (y - dragY); // right and up raise the value
  // A move of dragSpan units takes Gain through its 60 dB, or through 6 dB with the fine modifier.
  // As the value follows the total distance, a pointer that went past the end must come back that
  // far before the value moves.
  const double perUnit = (r.maximum - r.minimum) / dragSpan / (fine ? fineDivisor : 1.0);
  set(c, static_cast<float>(dragStart + moved * perUnit));
}

// Does nothing without a drag, so it may be called at any time, as FormWindow::close() does to let
// the host's gesture end.
void View::release() {
  if (dragging < 0) return;
  listener.gestureEnd(portOf(static_cast<Control>(dragging)));
  dragging = -1;
}

void View::scroll(double x, double y, int steps, bool fine) {
  const int hit = controlAt(x, y);
  // Wheel steps during a drag are ignored, since change() would open a second gesture inside the
  // first; zero steps would send an empty one.
  if (hit < 0 || steps == 0 || dragging >= 0) return;
  focus = hit;
  step(static_cast<Control>(hit), steps, fine);
}

void View::key(Key k, bool fine) {
  // Focus moves wait for the end of a drag too, not just value changes.
  if (dragging >= 0) return;
  const Control c = static_cast<Control>(focus);
  const Range& r = rangeOf(c);
  switch (k) {
  case Key::next: focus = (focus + 1) % controlCount; dirty = true; return;
  // Adding controlCount - 1 keeps the remainder from going negative: with eight controls, focus 0
  // moves to 7.
  case Key::previous: focus = (focus + controlCount - 1) % controlCount; dirty = true; return;
  case Key::decrease: step(c, -1, fine); return;
  case Key::increase: step(c, 1, fine); return;
  // Ten coarse steps whatever the modifier, so 5 dB for Gain; switches and factors move by one,
  // since ten would run straight to the end of the list.
  case Key::pageDown: step(c, r.continuous ? -10 : -1, false); return;
  case Key::pageUp: step(c, r.continuous ? 10 : 1, false); return;
  case Key::minimum: change(c, r.minimum); return;
  case Key::maximum: change(c, r.maximum); return;
  case Key::reset: change(c, r.fallback); return;
  case Key::toggle:
    // Goes round from 8x back to 1x. A continuous control has nothing to toggle and stays as it
    // is.
    if (c == Control::oversampling) change(c, factors[(factorIndex(valueOf(c)) + 1) % 4]);
    else if (!r.continuous) change(c, 1.0f - valueOf(c));
    return;
  }
}

int View::shownLatency() const {
  // The range is tested before rounding, so a negative or huge report reads as 0 and the
  // conversion to int cannot overflow.
  const int reported = latency >= 0.0f && latency < 1e6f ? static_cast<int>(std::lround(latency)) : 0;
  const int factor = static_cast<int>(factors[factorIndex(shown.oversampling)]);
  const int ofFactor = factor == 1 ? 0 : oversampling::Oversampler::latencyOf(factor);
  // The larger of the two is shown, so a raised factor shows its own latency before the host
  // reports it; after the factor is lowered, the old report stands until a new one comes.
  return reported > ofFactor ? reported : ofFactor;
}

// Takes the control's value as valueOf() gives it, so for Bypass a 1 means bypassed, the reverse
// of the port. Text longer than size is cut and still terminated.
void View::valueText(Control c, float value, char* out, int size) {
  switch (c) {
  case Control::amount: std::snprintf(out, static_cast<size_t>(size), "%+.2f", static_cast<double>(value)); return;
  case Control::gain: std::snprintf(out, static_cast<size_t>(size), "%+.1f dB", static_cast<double>(value)); return;
  case Control::mix: std::snprintf(out, static_cast<size_t>(size), "%.0f %%", static_cast<double>(value)); return;
  case Control::invert:
  case Control::autoGain: std::snprintf(out, static_cast<size_t>(size), "%s", value > 0.5f ? "on" : "off"); return;
  case Control::mode: std::snprintf(out, static_cast<size_t>(size), "%s", value > 0.5f ? "-6dB" : "0dB"); return;
  case Control::oversampling: std::snprintf(out, static_cast<size_t>(size), "%dx", static_cast<int>(value)); return;
  case Control::bypass: std::snprintf(out, static_cast<size_t>(size), "%s", value > 0.5f ? "bypassed" : "off"); return;
  }
}

// Coordinates are in view units throughout; scale only decides how many points the curve is
// sampled at. The saved state keeps colours, font and clipping from leaking to the caller.
void View::draw(cairo_t* cr, double scale) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.11, 0.11, 0.13);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  drawPlot(cr, scale);
  drawMeters(cr);
  drawControls(cr);
  cairo_restore(cr);
  // Cleared last, once the picture matches the values.
  dirty = false;
}

void View::drawPlot(cairo_t* cr, double scale) {
  const Rect p = plotArea();
  const double range = outputRange();
  auto px = [&](double x) { return p.x + (x + 1.0) / 2.0 * p.w; };
  // Cairo's y grows downwards, so +range lands at the top. With a range of 2, an output of 1 lies
  // a quarter of the way down.
  auto py = [&](double y) { return p.y + (range - y) / (2.0 * range) * p.h; };
  cairo_set_source_rgb(cr, 0.07, 0.07, 0.08);
  cairo_rectangle(cr, p.x, p.y, p.w, p.h);
  cairo_fill(cr);
  // The grid: quarters of the Input's full scale and of the outputs' range.
  cairo_set_line_width(cr, 1.0);
  cairo_set_source_rgb(cr, 0.22, 0.22, 0.25);
  for (int i = 1; i < 8; ++i) {
    // The middle line is the zero axis, drawn brighter after the grid.
    if (i == 4) continue;
    const double f = -1.0 + i / 4.0;
    cairo_move_to(cr, px(f), p.y);
    cairo_line_to(cr, px(f), p.y + p.h);
    cairo_move_to(cr, p.x, py(f * range));
    cairo_line_to(cr, p.x + p.w, py(f * range));
  }
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.38, 0.38, 0.42);
  cairo_move_to(cr, px(0), p.y);
  cairo_line_to(cr, px(0), p.y + p.h);
  cairo_move_to(cr, p.x, py(0));
  cairo_line_to(cr, p.x + p.w, py(0));
  cairo_stroke(cr);

  // The curve at every device pixel across, from the engine's own curve.
  const int n = static_cast<int>(std::ceil(p.w * scale)) + 1;
  std::vector<float> inputs(static_cast<size_t>(n)), left(inputs.size()), right(inputs.size());
  for (int i = 0; i < n; ++i) inputs[static_cast<size_t>(i)] = static_cast<float>(-1.0 + 2.0 * i / (n - 1));
  engine::curveOf(shown, inputs.data(), left.data(), right.data(), n);
  cairo_save(cr);
  // Keeps wide strokes and the operating point's circles from running over the plot's edge.
  cairo_rectangle(cr, p.x, p.y, p.w, p.h);
  cairo_clip(cr);
  cairo_set_line_width(cr, 2.0);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Bypassed, the curves are what enabling fades in: shown, dimmed.
  const bool bypassed = valueOf(Control::bypass) > 0.5f;
  // Right goes first, so where both curves coincide the left one is seen.
  for (const auto& [values, c] : {std::pair{&right, rightColour}, std::pair{&left, leftColour}}) {
    for (int i = 0; i < n; ++i) {
      const double x = px(inputs[static_cast<size_t>(i)]), y = py((*values)[static_cast<size_t>(i)]);
      if (i == 0) cairo_move_to(cr, x, y);
      else cairo_line_to(cr, x, y);
    }
    colour(cr, c, bypassed ? bypassedAlpha : 1.0);
    cairo_stroke(cr);
  }
  if (bypassed) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.9);
    text(cr, p.x + p.w / 2, p.y + p.h / 4, "Bypassed", 16, true);
  }
  // The operating point: each curve at the Input's recent peak, where the sound is shaped.
  if (meters[0].db > meterLowDb && !bypassed) {
    // From decibels to an amplitude: -6 dB gives about 0.5. Capped at 1, where the plot ends;
    // being positive, the point always lies in the right half.
    const float peak = static_cast<float>(std::fmin(std::pow(10.0, meters[0].db / 20.0), 1.0));
    float l, r;
    engine::curveOf(shown, &peak, &l, &r, 1);
    for (const auto& [y, c] : {std::pair{r, rightColour}, std::pair{l, leftColour}}) {
      cairo_arc(cr, px(peak), py(y), 5.0, 0, 2 * M_PI);
      colour(cr, c);
      // The path is kept so that the white outline can follow the same circle.
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);

  // Axis labels and the legend.
  cairo_set_source_rgb(cr, 0.65, 0.65, 0.7);
  char s[48];
  std::snprintf(s, sizeof s, "%+.2g", range);
  text(cr, p.x + 4, p.y + 12, s, 10);
  text(cr, p.x + p.w - 24, py(0) - 4, "In 1", 10);
  colour(cr, leftColour);
  text(cr, p.x + 6, p.y + p.h - 22, "Out Left", 11);
  colour(cr, rightColour);
  text(cr, p.x + 6, p.y + p.h - 8, "Out Right", 11);
}

void View::drawMeters(cairo_t* cr) {
  static const char* names[] = {"In", "L", "R"};
  // The share of the bar a level fills, held between 0 and 1 so that levels outside the scale stay
  // inside the bar.
  auto fraction = [](double db) {
    const double f = (db - meterLowDb) / (meterHighDb - meterLowDb);
    return f < 0 ? 0 : f > 1 ? 1 : f;
  };
  for (int i = 0; i < 3; ++i) {
    const Rect r = meterArea(i);
    const Meter& m = meters[i];
    cairo_set_source_rgb(cr, 0.07, 0.07, 0.08);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    const double top = r.y + r.h * (1 - fraction(m.db));
    const double zero = r.y + r.h * (1 - fraction(0.0));
    // Green up to 0 dBFS, red above.
    cairo_set_source_rgb(cr, 0.25, 0.78, 0.35);
    // The larger y is the lower edge, so green stops at the 0 dBFS line when the level is above
    // it, and the red part fills the rest.
    cairo_rectangle(cr, r.x, std::fmax(top, zero), r.w, r.y + r.h - std::fmax(top, zero));
    cairo_fill(cr);
    if (top < zero) {
      cairo_set_source_rgb(cr, 0.92, 0.2, 0.15);
      cairo_rectangle(cr, r.x, top, r.w, zero - top);
      cairo_fill(cr);
    }
    // The held peak, and the 0 dBFS line.
    const double held = r.y + r.h * (1 - fraction(m.heldDb));
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.8);
    cairo_rectangle(cr, r.x, held - 1, r.w, 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.65);
    cairo_rectangle(cr, r.x - 3, zero - 0.5, r.w + 6, 1);
    cairo_fill(cr);
    // The clip mark, above the bar, until a click on a meter clears it.
    if (m.clip) cairo_set_source_rgb(cr, 1.0, 0.15, 0.1);
    else cairo_set_source_rgb(cr, 0.25, 0.12, 0.12);
    cairo_rectangle(cr, r.x, r.y - 12, r.w, 8);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.85);
    text(cr, r.x + r.w / 2, r.y + r.h + 14, names[i], 11, true);
    char s[16];
    // The bottom of the scale stands for silence, so anything at or below it is shown as such.
    if (m.heldDb <= meterLowDb) std::snprintf(s, sizeof s, "-inf");
    else std::snprintf(s, sizeof s, "%.1f", m.heldDb);
    text(cr, r.x + r.w / 2, r.y + r.h + 28, s, 9, true);
  }
  const Rect first = meterArea(0);
  cairo_set_source_rgb(cr, 0.65, 0.65, 0.7);
  text(cr, first.x - 6, first.y + first.h + 44, "dBFS peak", 10);
  char s[48];
  const int samples = shownLatency();
  std::snprintf(s, sizeof s, "Latency: %d sample%s", samples, samples == 1 ? "" : "s");
  text(cr, first.x - 6, first.y + first.h + 58, s, 10);
}

void View::drawControls(cairo_t* cr) {
  for (int i = 0; i < controlCount; ++i) {
    const Control c = static_cast<Control>(i);
    const Rect r = controlArea(c);
    const Range& range = rangeOf(c);
    const float value = valueOf(c);
    cairo_set_source_rgb(cr, 0.17, 0.17, 0.2);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    // How far along its range the value is, or which entry is on.
    const double barY = r.y + r.h - 14;
    if (c == Control::oversampling) {
      for (int k = 0; k < 4; ++k) {
        const bool on = factorIndex(value) == k;
        cairo_set_source_rgb(cr, on ? 0.85 : 0.3, on ? 0.6 : 0.3, on ? 0.2 : 0.33);
        // Each cell is a quarter of the inner width less 2 units of gap: in a box 86.5 wide, 19.6
        // apart and 17.6 drawn.
        cairo_rectangle(cr, r.x + 4 + k * (r.w - 8) / 4, barY, (r.w - 8) / 4 - 2, 8);
        cairo_fill(cr);
      }
    } else if (range.continuous) {
      const double f = (value - range.minimum) / (range.maximum - range.minimum);
      cairo_set_source_rgb(cr, 0.3, 0.3, 0.33);
      cairo_rectangle(cr, r.x + 4, barY, r.w - 8, 8);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.85, 0.6, 0.2);
      // Where the default lies along the bar: 0.5 for Amount, 40 / 60 for Gain and 1 for Mix. The
      // fill runs between it and the value, so Mix at 70 is filled from 0.7 to the right end.
      const double zero = (range.fallback - range.minimum) / (range.maximum - range.minimum);
      const double a = std::fmin(f, zero), b = std::fmax(f, zero);
      // At least 2 units wide, so a control at its default still shows a mark.
      cairo_rectangle(cr, r.x + 4 + a * (r.w - 8), barY, std::fmax((b - a) * (r.w - 8), 2.0), 8);
      cairo_fill(cr);
    } else {
      const bool on = value > 0.5f;
      cairo_set_source_rgb(cr, on ? 0.85 : 0.3, on ? 0.6 : 0.3, on ? 0.2 : 0.33);
      cairo_rectangle(cr, r.x + 4, barY, r.w - 8, 8);
      cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.7, 0.7, 0.75);
    text(cr, r.x + r.w / 2, r.y + 15, range.label, 11, true, r.w - 6);
    char s[32];
    valueText(c, value, s, sizeof s);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.97);
    text(cr, r.x + r.w / 2, r.y + 33, s, 13, true, r.w - 6);
    if (i == focus) {
      cairo_set_source_rgb(cr, 0.85, 0.6, 0.2);
      cairo_set_line_width(cr, 1.5);
      // Inset by half the line's width, so the stroke stays within the box.
      cairo_rectangle(cr, r.x + 0.75, r.y + 0.75, r.w - 1.5, r.h - 1.5);
      cairo_stroke(cr);
    }
  }
}

} // namespace ui
