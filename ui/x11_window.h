// The view in an X11 window of its own, a child of the host's: a display connection of its
// own (the host's toolkit keeps its one), events read and the view drawn only when the
// host's thread calls idle(). Needs a 24-bit TrueColor visual, as every X server today has.
#pragma once
#include <cstdint>

#include <X11/Xlib.h>
#include <cairo.h>

#include "ui/view.h"

namespace ui {

class X11Window {
public:
  // Opens the display ($DISPLAY) and makes the window inside parent, at the view's size
  // times scale (device pixels per unit; 0 asks the X server's Xft.dpi, 96 dpi being 1).
  // ok() says whether it worked.
  X11Window(unsigned long parent, View& view, double scale);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  bool ok() const { return window != 0; }
  unsigned long id() const { return window; }
  double scale() const { return scale_; }
  int pixelWidth() const { return width; }
  int pixelHeight() const { return height; }

  // Reads every pending event and draws if anything changed.
  void idle();
  // The host's new size for the window, in device pixels.
  void resize(int pixelWidth, int pixelHeight);
  // A new scale from the host: the same view, its pixels scale times its units.
  void rescale(double scale);
  // Shown in the parent (as it opens) or not.
  void setVisible(bool visible);
  // Draws now.
  void draw();

private:
  void handle(XEvent& event);
  static double serverScale(Display* display);

  View& view;
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  cairo_surface_t* surface = nullptr; // the window's pixels, drawn
  double scale_ = 1.0;
  int width = 0, height = 0;
  bool exposed = false;
};

} // namespace ui
