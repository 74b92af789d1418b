// The bundle's shared object as both LV2 benchmarks open it: as a host does, through dlopen
// and lv2_descriptor.
#pragma once
#include <cstdint>
#include <cstdio>

#include <dlfcn.h>
#include <lv2/core/lv2.h>

namespace bench {

// The library at path, open until dlclose; null after saying why on stderr.
inline void* openLibrary(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::fprintf(stderr, "%s\n", dlerror());
  return library;
}

// Its plugin at index; null after saying on stderr that path has no such (what names it).
inline const LV2_Descriptor* pluginOf(void* library, uint32_t index, const char* path, const char* what) {
  const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
  const LV2_Descriptor* descriptor = entry != nullptr ? entry(index) : nullptr;
  if (descriptor == nullptr) std::fprintf(stderr, "%s has no %s\n", path, what);
  return descriptor;
}

} // namespace bench
