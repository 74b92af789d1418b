#include "ui/x11_window.h"

#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ui {
namespace {

double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

bool fineOf(unsigned state) { return (state & (ShiftMask | ControlMask)) != 0; }

// While the window goes: a host may have destroyed its own window, and ours with it, first.
// Xlib's default handler would end the host's process over the BadWindow.
int ignoreError(Display*, XErrorEvent*) { return 0; }

} // namespace

double X11Window::serverScale(Display* d) {
  const char* resources = XResourceManagerString(d);
  if (resources == nullptr) return 1.0;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (db == nullptr) return 1.0;
  double scale = 1.0;
  char* type = nullptr;
  XrmValue value;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    const double dpi = std::atof(value.addr);
    if (dpi >= 48.0 && dpi <= 960.0) scale = dpi / 96.0;
  }
  XrmDestroyDatabase(db);
  return scale;
}

X11Window::X11Window(unsigned long parent, View& v, double scale) : view(v) {
  display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  scale_ = scale > 0.0 ? scale : serverScale(display);
  width = static_cast<int>(std::lround(view.width() * scale_));
  height = static_cast<int>(std::lround(view.height() * scale_));
  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                          StructureNotifyMask;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  window = XCreateWindow(display, static_cast<::Window>(parent), 0, 0, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWEventMask | CWBackPixel, &attributes);
  if (window == 0) return;
  // The smallest size the view lays out in, for hosts that honour the hint.
  XSizeHints hints{};
  hints.flags = PMinSize | PBaseSize;
  hints.min_width = static_cast<int>(std::lround(View::minimumWidth * scale_));
  hints.min_height = static_cast<int>(std::lround(View::minimumHeight * scale_));
  hints.base_width = width;
  hints.base_height = height;
  XSetWMNormalHints(display, window, &hints);
  // A name to find the window by, for screenshots and tests.
  char name[] = "ombrelune-arc2-window", type[] = "Ombrelune-Arc2";
  XClassHint classHint{name, type};
  XSetClassHint(display, window, &classHint);
  gc = XCreateGC(display, window, 0, nullptr);
  XMapRaised(display, window);
  // On the server before the host, on its own connection, uses the window's id.
  XSync(display, False);
}

X11Window::~X11Window() {
  if (surface != nullptr) cairo_surface_destroy(surface);
  if (display == nullptr) return;
  // Errors are the host's to handle but for these few requests, on this thread, on this
  // window's own connection, answered before the handler goes back.
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler(ignoreError);
  if (gc != nullptr) XFreeGC(display, gc);
  if (window != 0) XDestroyWindow(display, window);
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
}

void X11Window::resize(int w, int h) {
  if (window == 0 || w <= 0 || h <= 0) return;
  if (w != width || h != height) {
    XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(display);
  }
  width = w;
  height = h;
  view.resize(width / scale_, height / scale_);
}

void X11Window::rescale(double scale) {
  if (window == 0 || !(scale > 0.0) || scale == scale_) return;
  const double w = view.width(), h = view.height();
  scale_ = scale;
  resize(static_cast<int>(std::lround(w * scale_)), static_cast<int>(std::lround(h * scale_)));
}

void X11Window::setVisible(bool visible) {
  if (window == 0) return;
  if (visible) XMapRaised(display, window);
  else XUnmapWindow(display, window);
  XFlush(display);
}

void X11Window::handle(XEvent& e) {
  switch (e.type) {
  case Expose:
    exposed = true;
    break;
  case ConfigureNotify:
    if (e.xconfigure.width != width || e.xconfigure.height != height) {
      width = e.xconfigure.width;
      height = e.xconfigure.height;
      view.resize(width / scale_, height / scale_);
    }
    break;
  case ButtonPress: {
    const double x = e.xbutton.x / scale_, y = e.xbutton.y / scale_;
    const bool fine = fineOf(e.xbutton.state);
    if (e.xbutton.button == Button1) {
      // The keyboard follows the control clicked.
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      view.press(x, y, fine, static_cast<uint32_t>(e.xbutton.time));
    } else if (e.xbutton.button == Button4) {
      view.scroll(x, y, 1, fine);
    } else if (e.xbutton.button == Button5) {
      view.scroll(x, y, -1, fine);
    }
    break;
  }
  case ButtonRelease:
    if (e.xbutton.button == Button1) view.release();
    break;
  case MotionNotify:
    view.motion(e.xmotion.x / scale_, e.xmotion.y / scale_, fineOf(e.xmotion.state));
    break;
  case KeyPress: {
    const KeySym sym = XLookupKeysym(&e.xkey, 0);
    const bool fine = fineOf(e.xkey.state);
    using Key = View::Key;
    switch (sym) {
    case XK_Left: case XK_Down: view.key(Key::decrease, fine); break;
    case XK_Right: case XK_Up: view.key(Key::increase, fine); break;
    case XK_Page_Down: view.key(Key::pageDown, fine); break;
    case XK_Page_Up: view.key(Key::pageUp, fine); break;
    case XK_Home: view.key(Key::minimum, fine); break;
    case XK_End: view.key(Key::maximum, fine); break;
    case XK_Delete: case XK_BackSpace: view.key(Key::reset, fine); break;
    case XK_space: case XK_Return: view.key(Key::toggle, fine); break;
    case XK_Tab: view.key((e.xkey.state & ShiftMask) ? Key::previous : Key::next, fine); break;
    case XK_ISO_Left_Tab: view.key(Key::previous, fine); break;
    default: break;
    }
    break;
  }
  default:
    break;
  }
}

void X11Window::idle() {
  if (window == 0) return;
  view.tick(seconds());
  while (XPending(display) > 0) {
    XEvent e;
    XNextEvent(display, &e);
    handle(e);
  }
  if (exposed || view.needsDrawing()) draw();
}

void X11Window::draw() {
  if (window == 0 || width <= 0 || height <= 0) return;
  // Drawn into an image of the window's size, then put on screen at once: no flicker, and
  // nothing of cairo's kept per display (its Xlib surfaces keep a record per display that
  // closing the display does not free).
  if (surface == nullptr || cairo_image_surface_get_width(surface) != width ||
      cairo_image_surface_get_height(surface) != height) {
    if (surface != nullptr) cairo_surface_destroy(surface);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return;
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale_, scale_);
  view.draw(cr, scale_);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  XImage* image =
      XCreateImage(display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                   static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                   cairo_image_surface_get_stride(surface));
  if (image != nullptr) {
    XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    image->data = nullptr; // cairo's
    XDestroyImage(image);
  }
  XFlush(display);
  exposed = false;
}

} // namespace ui
