// A plugin file loaded by path, on Linux and on Windows, and one of its exports by name.
#pragma once
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace plugintest {

class Library {
public:
  explicit Library(const std::string& path) {
#if defined(_WIN32)
    handle = LoadLibraryA(path.c_str());
#else
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (handle == nullptr) throw std::runtime_error("cannot load " + path);
  }
  ~Library() {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // nullptr when there is no such export.
  void* symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
  }

private:
  void* handle;
};

} // namespace plugintest
