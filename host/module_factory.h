// What a module folder gives the library: its one module's identity and how an instance is
// made. The core declares them and the exports hand them out; the module defines them, so
// the core builds without any module, and a second module is a folder of its own.
#pragma once
#include "abi.h"
#include "host_callback.h"

class SEModule_base;

// The module's name (also its identifier) and its one line of about text: author and
// contact. getModuleProperties hands out these very arrays.
extern const char MODULE_NAME[];
extern const char MODULE_ABOUT[];

// A new instance, allocated without throwing; null when out of memory. makeModule hands
// the host the instance's record.
SEModule_base* createModule(HostCallback callback, void* hostHandle);
