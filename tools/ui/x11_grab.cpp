// Saves an X window's pixels as a PNG, for the window's screenshots and its tests:
//
//   ombrelune-x11-grab WINDOW OUT.png     WINDOW as a number (0x... or decimal), or "root"
//
// Uses $DISPLAY. The window must be mapped and on screen (an Xvfb has no compositor).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WINDOW OUT.png\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const Window window =
      std::strcmp(argv[1], "root") == 0 ? DefaultRootWindow(display) : std::strtoul(argv[1], nullptr, 0);
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a)) {
    std::fprintf(stderr, "no window %s\n", argv[1]);
    return 1;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "cannot read window %s\n", argv[1]);
    return 1;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < a.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < a.width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff);
  }
  cairo_surface_mark_dirty(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  XCloseDisplay(display);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[2], cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
