// What the window tests do to an X server as a host and a user would: a host's parent
// window, the pixels of a window counted by colour, and clicks and drags sent to it.
// Include after GoogleTest: Xlib's macros (None, Bool) would otherwise meet its headers.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <string>

#include "ui/view.h"

namespace uitest {

class X11Probe {
public:
  X11Probe() : display(XOpenDisplay(nullptr)) {}
  ~X11Probe() {
    if (display != nullptr) XCloseDisplay(display);
  }
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  // A host's top-level window at (x, 0), mapped.
  Window parentWindow(int x = 0, unsigned width = 800, unsigned height = 600) {
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), x, 0, width, height, 0, 0, 0);
    XMapWindow(display, w);
    XSync(display, False);
    return w;
  }
  Window parentOf(Window w) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &up, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    return up;
  }
  // The one child of a host's window, the plugin's.
  Window childOf(Window w) {
    Window root = 0, up = 0, *children = nullptr, child = 0;
    unsigned count = 0;
    if (XQueryTree(display, w, &root, &up, &children, &count) && count == 1) child = children[0];
    if (children != nullptr) XFree(children);
    return child;
  }
  void sizeOf(Window w, int& width, int& height) {
    XWindowAttributes a;
    XGetWindowAttributes(display, w, &a);
    width = a.width;
    height = a.height;
  }

  // The X server's Xft.dpi resource, as a HiDPI desktop sets it, for connections opened
  // from now on; 0 removes it.
  void setDpi(int dpi) {
    const Window root = DefaultRootWindow(display);
    if (dpi == 0) {
      XDeleteProperty(display, root, XA_RESOURCE_MANAGER);
    } else {
      const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
      XChangeProperty(display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    }
    XSync(display, False);
  }

  // The pixels of one colour in the rectangle (the whole window where w is 0).
  int pixelsOf(Window w, ui::Colour c, int x0 = 0, int y0 = 0, int w0 = 0, int h0 = 0) {
    int width = 0, height = 0;
    sizeOf(w, width, height);
    if (w0 == 0) {
      w0 = width;
      h0 = height;
    }
    XImage* image = XGetImage(display, w, x0, y0, static_cast<unsigned>(w0), static_cast<unsigned>(h0), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return -1;
    int n = 0;
    for (int y = 0; y < h0; ++y)
      for (int x = 0; x < w0; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const double r = ((p >> 16) & 255) / 255.0, g = ((p >> 8) & 255) / 255.0, b = (p & 255) / 255.0;
        if (std::fabs(r - c.r) < 0.05 && std::fabs(g - c.g) < 0.05 && std::fabs(b - c.b) < 0.05) ++n;
      }
    XDestroyImage(image);
    return n;
  }

  void send(Window w, int type, int x, int y, unsigned button, unsigned state = 0) {
    XEvent e{};
    // The fields both kinds share sit at the same places.
    e.xbutton.type = type;
    e.xbutton.send_event = True;
    e.xbutton.display = display;
    e.xbutton.window = w;
    e.xbutton.root = DefaultRootWindow(display);
    e.xbutton.time = 1000;
    e.xbutton.x = e.xbutton.x_root = x;
    e.xbutton.y = e.xbutton.y_root = y;
    e.xbutton.state = state;
    e.xbutton.same_screen = True;
    if (type == MotionNotify) e.xmotion.is_hint = NotifyNormal;
    else e.xbutton.button = button;
    XSendEvent(display, w, False, NoEventMask, &e);
    XFlush(display);
  }
  // A press on (x, y), steps motions of dx each with the button held, and the release.
  void drag(Window w, int x, int y, int dx, int steps) {
    send(w, ButtonPress, x, y, Button1);
    for (int k = 1; k <= steps; ++k) send(w, MotionNotify, x + dx * k, y, 0, Button1Mask);
    send(w, ButtonRelease, x + dx * steps, y, Button1);
  }
  void click(Window w, int x, int y) {
    send(w, ButtonPress, x, y, Button1);
    send(w, ButtonRelease, x, y, Button1);
  }

  Display* const display;
};

} // namespace uitest
