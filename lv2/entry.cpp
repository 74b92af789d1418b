// The shared object's one export: the bundle's plugins by index, as manifest.ttl lists them.
#include "lv2/common.h"
#include "waveshaper/kernels.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  // The kernels' path is chosen (and timed) when the host asks for the plugins, before any
  // instance opens, not in the first run.
  kernels::currentPath();
  switch (index) {
  case 0: return plugin::cvFormDescriptor();
  case 1: return plugin::dawFormDescriptor();
  default: return nullptr;
  }
}
