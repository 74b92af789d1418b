// The DAW form's window as an LV2 UI (ui:X11UI): the view in a child of the host's window
// (ui:parent), driven by the host's idle calls, resized by the host or asking it to resize,
// the meters and controls arriving as port events, the user's changes written to the
// control ports inside touch gestures where the host offers ui:touch.
#include <cstdint>
#include <cstring>
#include <new>

#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "ui/view.h"
#include "ui/x11_window.h"

namespace {

constexpr const char* windowUri = "https://ombrelune.example.org/plugins/arc2-daw#window";

// Joins one View to one X11 window and to the host's callbacks. The host's port events go into
// view; the user's changes come back through the Listener methods and leave by write.
class Lv2Window final : public ui::Listener {
public:
  Lv2Window(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Touch* touch, unsigned long parent,
            double scale)
      : write(write), controller(controller), touch(touch), window(parent, view, scale) {}

  bool ok() const { return window.ok(); }
  ui::View view{*this};

  void gestureBegin(uint32_t port) override {
    // Touch is optional: without it the values are still written, just without marks for where a
    // gesture starts and ends.
    if (touch != nullptr) touch->touch(touch->handle, port, true);
  }
  // Format 0 is LV2's plain float for a control port, so the size has to be that of one float.
  void valueChanged(uint32_t port, float value) override { write(controller, port, sizeof value, 0, &value); }
  void gestureEnd(uint32_t port) override {
    if (touch != nullptr) touch->touch(touch->handle, port, false);
  }

  LV2UI_Write_Function write;
  LV2UI_Controller controller;
  const LV2UI_Touch* touch;
  ui::X11Window window; // after view: made with it, gone before it
};

// The host's scale factor, where its options give one as a float.
double scaleFrom(const LV2_Feature* const* features) {
  // Both features are gathered first because the host may list them in either order, and the
  // option keys can be compared only once the URIs are mapped. A result of 0.0 means that no
  // usable scale was given.
  const LV2_URID_Map* map = nullptr;
  const LV2_Options_Option* options = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(features[i]->data);
    if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
      options = static_cast<const LV2_Options_Option*>(features[i]->data);
  }
  if (map == nullptr || options == nullptr) return 0.0;
  const LV2_URID scaleFactor = map->map(map->handle, LV2_UI__scaleFactor);
  const LV2_URID atomFloat = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Float");
  // The options end with an entry whose key is 0 and whose value is null.
  for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o)
    if (o->key == scaleFactor && o->type == atomFloat && o->size == sizeof(float)) {
      const float scale = *static_cast<const float*>(o->value);
      // A NaN fails both comparisons, so it counts as no scale.
      if (scale >= 0.5f && scale <= 8.0f) return scale;
    }
  return 0.0;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  if (std::strcmp(pluginUri, "https://ombrelune.example.org/plugins/arc2-daw") != 0 || write == nullptr) return nullptr;
  void* parent = nullptr;
  const LV2UI_Resize* resize = nullptr;
  const LV2UI_Touch* touch = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    const char* uri = features[i]->URI;
    if (std::strcmp(uri, LV2_UI__parent) == 0) parent = features[i]->data;
    else if (std::strcmp(uri, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>(features[i]->data);
    else if (std::strcmp(uri, LV2_UI__touch) == 0) touch = static_cast<const LV2UI_Touch*>(features[i]->data);
  }
  // Embedded only: without the host's window there is nowhere to draw.
  if (parent == nullptr) return nullptr;
  // The parent feature's data is the X11 window id itself carried in a pointer, so it is cast and
  // not dereferenced.
  Lv2Window* ui = new (std::nothrow)
      Lv2Window(write, controller, touch, reinterpret_cast<unsigned long>(parent), scaleFrom(features));
  if (ui == nullptr) return nullptr;
  if (!ui->ok()) {
    delete ui;
    return nullptr;
  }
  // The host is asked to make room for the pixel size the window opened with.
  if (resize != nullptr) resize->ui_resize(resize->handle, ui->window.pixelWidth(), ui->window.pixelHeight());
  *widget = reinterpret_cast<LV2UI_Widget>(ui->window.id());
  return ui;
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Lv2Window*>(handle); }

// Accepts just a single float in format 0. The value goes to portValue and not through the view's
// set(), so a change from the host is not written back to it.
void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  if (format != 0 || size != sizeof(float) || buffer == nullptr) return;
  float value;
  std::memcpy(&value, buffer, sizeof value);
  static_cast<Lv2Window*>(handle)->view.portValue(port, value);
}

int idle(LV2UI_Handle handle) {
  static_cast<Lv2Window*>(handle)->window.idle();
  // A nonzero result would tell the host that the window was closed.
  return 0;
}

// For a resize interface that the UI provides, the host passes the UI's own handle, so the nullptr
// in resizeInterface does not matter.
int resized(LV2UI_Feature_Handle handle, int width, int height) {
  static_cast<Lv2Window*>(handle)->window.resize(width, height);
  return 0;
}

const void* extensionData(const char* uri) {
  // Static, so that the returned pointers stay valid after the call.
  static const LV2UI_Idle_Interface idleInterface = {idle};
  static const LV2UI_Resize resizeInterface = {nullptr, resized};
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
  if (std::strcmp(uri, LV2_UI__resize) == 0) return &resizeInterface;
  return nullptr;
}

const LV2UI_Descriptor descriptor = {windowUri, instantiate, cleanup, portEvent, extensionData};

} // namespace

// A host counts index up from 0 until it gets nullptr, which ends the list after one UI.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
