// Prints where the window's view lays out its parts at a size, as JSON in the view's units,
// for the scripts that click it in a real host (tests/ui/, tools/ui/screenshot.py):
//
//   ombrelune-ui-layout WIDTH HEIGHT
//
// {"size": [w, h], "default": [w, h], "plot": [x, y, w, h], "controls": {"amount": [...], ...},
//  "meters": [[...], ...], ...}
#include <cstdio>
#include <cstdlib>

#include "ui/view.h"

namespace {

struct Quiet final : ui::Listener {
  void gestureBegin(uint32_t) override {}
  void valueChanged(uint32_t, float) override {}
  void gestureEnd(uint32_t) override {}
};

void print(const ui::Rect& r) { std::printf("[%.6f, %.6f, %.6f, %.6f]", r.x, r.y, r.w, r.h); }

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  Quiet quiet;
  ui::View view(quiet);
  view.resize(std::atof(argv[1]), std::atof(argv[2]));
  static const char* names[] = {"amount", "gain", "mix", "invert", "mode", "auto_gain", "oversampling", "bypass"};
  std::printf("{\"size\": [%.6f, %.6f], \"default\": [%g, %g], \"plot\": ", view.width(), view.height(),
              ui::View::defaultWidth, ui::View::defaultHeight);
  print(view.plotArea());
  std::printf(", \"controls\": {");
  for (int i = 0; i < ui::controlCount; ++i) {
    std::printf("%s\"%s\": ", i ? ", " : "", names[i]);
    print(view.controlArea(static_cast<ui::Control>(i)));
  }
  std::printf("}, \"meters\": [");
  for (int i = 0; i < 3; ++i) {
    if (i) std::printf(", ");
    print(view.meterArea(i));
  }
  std::printf("], \"meter_db\": [%g, %g], \"drag_span\": %g, \"left\": [%g, %g, %g], \"right\": [%g, %g, %g]}\n",
              ui::View::meterLowDb, ui::View::meterHighDb, ui::View::dragSpan, ui::leftColour.r, ui::leftColour.g,
              ui::leftColour.b, ui::rightColour.r, ui::rightColour.g, ui::rightColour.b);
  return 0;
}
