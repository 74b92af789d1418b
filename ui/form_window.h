// The window of the VST3 and CLAP forms, in the window's library: the view in an X11 child
// of the host's window, speaking the forms' parameter ids and plain values. At every idle it
// reads the values and meters through the plugin's calls (the plugin reads them without a
// lock), and it hands the user's changes to the plugin, which passes them on as its format
// asks. Everything here runs on the host's main thread.
#pragma once
#include <cstdint>

#include "formats/parameters.h"
#include "ui/view.h"
#include "ui/window_library.h"
#include "ui/x11_window.h"

namespace ui {

class FormWindow final : private Listener {
public:
  explicit FormWindow(const OmbreluneWindowHost& host) : host(host) {}
  ~FormWindow() { close(); }
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // The host's scale (device pixels per unit). Before open, the window's; while open, the
  // window takes it at once and its size in pixels changes. 0 (the default) lets the X
  // server's Xft.dpi decide.
  void setScale(double scale);
  // Opens the window inside parent; false when there is no X server or no such window.
  bool open(unsigned long parent);
  void close();
  bool isOpen() const { return window != nullptr; }
  unsigned long id() const { return window != nullptr ? window->id() : 0; }

  // The values and meters read, events handled, drawn if anything changed.
  void idle();
  // The size in device pixels: the window's, or before it opens the one it will open at
  // where the scale is known (1 where the server's is to decide).
  void size(uint32_t& width, uint32_t& height) const;
  // A host's proposed size, in device pixels, made one the view lays out in.
  void adjust(uint32_t& width, uint32_t& height) const;
  void resize(uint32_t width, uint32_t height);
  // Mapped or unmapped in the host's window; false while not open.
  bool show(bool visible);

  const View& shown() const { return view; }

private:
  void read();
  void gestureBegin(uint32_t port) override;
  void valueChanged(uint32_t port, float value) override;
  void gestureEnd(uint32_t port) override;
  double currentScale() const;

  void edit(uint32_t kind, uint32_t port, double plain = 0.0);

  const OmbreluneWindowHost host;
  View view{*this};
  X11Window* window = nullptr;
  double scale = 0.0;
  // What the view was last given, so that only a change makes it draw again.
  double shownPlain[formats::parameterCount];
  float shownLatency = 0.0f, shownMeters[3] = {};
  bool shownAny = false;
};

} // namespace ui
