// The window's library: the calls of ui/window_library.h onto FormWindow.
#include <new>

#include "ui/form_window.h"

namespace {

ui::FormWindow* of(void* window) { return static_cast<ui::FormWindow*>(window); }

// Filled by position, so the order must stay that of OmbreluneWindowCalls. The lambdas capture
// nothing, which lets them convert to plain function pointers.
const OmbreluneWindowCalls calls = {
    OMBRELUNE_WINDOW_VERSION,
    sizeof(OmbreluneWindowCalls),
    [](const OmbreluneWindowHost* host) -> void* {
      // A record with any callback null is refused before a window exists; context is not tested.
      if (host == nullptr || host->value == nullptr || host->meter == nullptr || host->watch == nullptr ||
          host->edit == nullptr)
        return nullptr;
      // nothrow turns a failed allocation into the null that means failure.
      return new (std::nothrow) ui::FormWindow(*host);
    },
    [](void* window) { delete of(window); },
    [](void* window, double scale) { of(window)->setScale(scale); },
    [](void* window, uint64_t parent) -> int32_t { return of(window)->open(static_cast<unsigned long>(parent)); },
    [](void* window) { of(window)->close(); },
    [](void* window) -> int32_t { return of(window)->isOpen(); },
    [](void* window) { of(window)->idle(); },
    [](void* window, uint32_t* width, uint32_t* height) { of(window)->size(*width, *height); },
    [](void* window, uint32_t* width, uint32_t* height) { of(window)->adjust(*width, *height); },
    [](void* window, uint32_t width, uint32_t height) { of(window)->resize(width, height); },
    [](void* window, int32_t visible) -> int32_t { return of(window)->show(visible != 0); },
};

} // namespace

// The plugin looks this up with dlsym by its unmangled name, hence extern "C" and the default
// visibility.
extern "C" __attribute__((visibility("default"))) const OmbreluneWindowCalls* ombrelune_window_calls(uint32_t version) {
  return version == OMBRELUNE_WINDOW_VERSION ? &calls : nullptr;
}
