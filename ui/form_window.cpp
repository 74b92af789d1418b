/*
 * Keeps a View in an X11 window and a host's parameters in step. At each idle(), read() asks the
 * host's callbacks for values and meters, turns plain values into port values and passes on only
 * what changed. The other way, the View's gestures arrive as Listener calls and reach edit(),
 * which finds the parameter behind a port and calls the host. The window pointer is the open
 * state; open() switches host.watch on once the window is good, and close() ends a drag before the
 * window goes.
 */
#include "ui/form_window.h"

#include <cmath>
#include <new>

namespace ui {
namespace {

// The view's ports and the forms' parameters, one for one.
struct Link {
  uint32_t port;
  formats::ParameterId id;
};
constexpr Link links[] = {
    {port::amount, formats::PARAM_AMOUNT}, {port::gain, formats::PARAM_GAIN},
    {port::invert, formats::PARAM_INVERT}, {port::mode, formats::PARAM_MODE},
    {port::oversampling, formats::PARAM_OVERSAMPLING}, {port::enabled, formats::PARAM_BYPASS},
    {port::mix, formats::PARAM_MIX}, {port::autoGain, formats::PARAM_AUTO_GAIN},
};
// A parameter added without its link stops the build here, since read() walks the links to fill
// the whole set that latencyOf takes.
static_assert(sizeof links / sizeof links[0] == formats::parameterCount);

const Link* linkOfPort(uint32_t port) {
  for (const Link& l : links)
    if (l.port == port) return &l;
  return nullptr;
}

// The view shows the factor and the enabled state; the forms keep the factor's entry and bypass.
float portValueOf(formats::ParameterId id, double plain) {
  if (id == formats::PARAM_OVERSAMPLING) return static_cast<float>(formats::factorOf(plain));
  if (id == formats::PARAM_BYPASS) return plain >= 0.5 ? 0.0f : 1.0f;
  return static_cast<float>(plain);
}
// The inverse of portValueOf. For a factor the loop counts doublings: 4 passes at 2 and at 4 and
// stops at 8, giving entry 2; the test on entry caps larger values at entry 3.
double plainOf(formats::ParameterId id, float value) {
  if (id == formats::PARAM_OVERSAMPLING) {
    double entry = 0.0;
    for (int factor = 2; factor <= static_cast<int>(value + 0.5f) && entry < 3.0; factor *= 2) entry += 1.0;
    return entry;
  }
  if (id == formats::PARAM_BYPASS) return value >= 0.5f ? 0.0 : 1.0;
  return formats::held(formats::parameter(id), value);
}

uint32_t pixels(double units, double scale) { return static_cast<uint32_t>(std::lround(units * scale)); }

} // namespace

double FormWindow::currentScale() const {
  if (window != nullptr) return window->scale();
  return scale > 0.0 ? scale : 1.0;
}

void FormWindow::setScale(double s) {
  // Put as a negated range so that a NaN is refused as well; a refused scale leaves the earlier
  // one standing.
  if (!(s >= 0.5 && s <= 8.0)) return;
  scale = s;
  if (window != nullptr) window->rescale(s);
}

bool FormWindow::open(unsigned long parent) {
  if (window != nullptr) return false;
  window = new (std::nothrow) X11Window(parent, view, scale);
  if (window == nullptr) return false;
  // With ok() false, close() deletes the window without switching off a watch that was not yet on.
  if (!window->ok()) {
    close();
    return false;
  }
  host.watch(host.context, 1);
  // Makes read() pass every value on, whatever was remembered from an earlier opening, so the
  // first drawing shows the host's current state.
  shownAny = false;
  read();
  window->draw();
  return true;
}

void FormWindow::close() {
  if (window == nullptr) return;
  // A drag the window leaves still ends, so that the host's gesture does.
  view.release();
  if (window->ok()) host.watch(host.context, 0);
  delete window;
  window = nullptr;
}

void FormWindow::read() {
  formats::Values values;
  for (const Link& l : links) {
    // Stored even when unchanged, because latencyOf below needs the full set.
    const double plain = values.plain[l.id] = host.value(host.context, l.id);
    if (shownAny && plain == shownPlain[l.id]) continue;
    shownPlain[l.id] = plain;
    view.portValue(l.port, portValueOf(l.id, plain));
  }
  const float latency = static_cast<float>(formats::latencyOf(values));
  if (!shownAny || latency != shownLatency) view.portValue(port::latency, latency);
  shownLatency = latency;
  for (int m = 0; m < 3; ++m) {
    const float level = host.meter(host.context, static_cast<uint32_t>(m));
    if (shownAny && level == shownMeters[m]) continue;
    shownMeters[m] = level;
    view.portValue(port::peakInput + static_cast<uint32_t>(m), level);
  }
  shownAny = true;
}

void FormWindow::idle() {
  if (window == nullptr) return;
  read();
  window->idle();
}

void FormWindow::size(uint32_t& width, uint32_t& height) const {
  if (window != nullptr) {
    width = static_cast<uint32_t>(window->pixelWidth());
    height = static_cast<uint32_t>(window->pixelHeight());
    return;
  }
  width = pixels(view.width(), currentScale());
  height = pixels(view.height(), currentScale());
}

void FormWindow::adjust(uint32_t& width, uint32_t& height) const {
  const uint32_t w = pixels(View::minimumWidth, currentScale()), h = pixels(View::minimumHeight, currentScale());
  if (width < w) width = w;
  if (height < h) height = h;
}

void FormWindow::resize(uint32_t width, uint32_t height) {
  // Raised to the minimum first. An unopened view takes units, not pixels: 900 pixels at scale 1.5
  // are 600 units.
  adjust(width, height);
  if (window != nullptr) window->resize(static_cast<int>(width), static_cast<int>(height));
  else view.resize(width / currentScale(), height / currentScale());
}

bool FormWindow::show(bool visible) {
  if (window == nullptr) return false;
  window->setVisible(visible);
  return true;
}

void FormWindow::gestureBegin(uint32_t port) { edit(OMBRELUNE_EDIT_BEGIN, port); }
void FormWindow::valueChanged(uint32_t port, float value) {
  const Link* l = linkOfPort(port);
  if (l == nullptr) return;
  const double plain = plainOf(l->id, value);
  // Shown as the user set it; read() sees the form's value agree.
  shownPlain[l->id] = plain;
  edit(OMBRELUNE_EDIT_VALUE, port, plain);
}
void FormWindow::gestureEnd(uint32_t port) { edit(OMBRELUNE_EDIT_END, port); }
void FormWindow::edit(uint32_t kind, uint32_t port, double plain) {
  // Ports without a link, such as the meters, are dropped here.
  if (const Link* l = linkOfPort(port)) host.edit(host.context, kind, l->id, plain);
}

} // namespace ui
