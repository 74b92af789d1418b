#include "entry.h"

#include <new>

#include "waveshaper/module.h"

const char MODULE_NAME[] = "Ombrelune-Arc2";
const char MODULE_ABOUT[] = "Ombrelune-Arc2 stereo waveshaper by the Ombrelune team <modules@ombrelune.example.org>";

extern "C" int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* properties) {
  properties->version = MODULE_PROPERTIES_VERSION;
  if (index != 0) return 0;
  properties->name = MODULE_NAME;
  properties->identifier = MODULE_NAME;
  properties->aboutText = MODULE_ABOUT;
  return 1;
}

extern "C" ModuleRecord* SE_CALL makeModule(int32_t index, int32_t type, HostCallback callback,
                                            void* hostHandle) {
  if (index != 0 || type != MODULE_TYPE_PROCESSOR) return nullptr;
  Module* module = new (std::nothrow) Module(callback, hostHandle);
  return module != nullptr ? &module->record : nullptr;
}
