// The two exports: thin trampolines to what the module folder defines (module_factory.h).
#include "entry.h"

#include "module_factory.h"
#include "se_module_base.h"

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
  SEModule_base* module = createModule(callback, hostHandle);
  return module != nullptr ? &module->record : nullptr;
}
