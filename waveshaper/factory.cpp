// The waveshaper as the library's one module: its identity and its instances.
#include "host/module_factory.h"

#include <new>

#include "module.h"

const char MODULE_NAME[] = "Ombrelune-Arc2";
const char MODULE_ABOUT[] = "Ombrelune-Arc2 stereo waveshaper by the Ombrelune team <modules@ombrelune.example.org>";

SEModule_base* createModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) Module(callback, hostHandle);
}
