// The library's two exports: what the host calls first, before it holds any record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi.h"
#include "host_callback.h"
#include "module_record.h"

// Owned by the host; getModuleProperties fills it.
struct ModuleProperties {
  const char* name;       // the module's name
  const char* identifier; // the same text as name
  const char* aboutText;  // one line: author and contact
  uint32_t reservedA;     // never written
  uint32_t reservedB;     // never written
  int32_t version;        // MODULE_PROPERTIES_VERSION, written on every call
};

SE_ASSERT_SIZE(ModuleProperties, 24)
SE_ASSERT_OFFSET(ModuleProperties, name, 0)
SE_ASSERT_OFFSET(ModuleProperties, identifier, 4)
SE_ASSERT_OFFSET(ModuleProperties, aboutText, 8)
SE_ASSERT_OFFSET(ModuleProperties, reservedA, 12)
SE_ASSERT_OFFSET(ModuleProperties, reservedB, 16)
SE_ASSERT_OFFSET(ModuleProperties, version, 20)

constexpr int32_t MODULE_PROPERTIES_VERSION = 2230;
constexpr int32_t MODULE_TYPE_PROCESSOR = 1; // the one kind of object makeModule makes

extern "C" {
// 1 when the library holds a module at index (only 0) and properties is filled, else 0.
int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* properties);
// A new instance's record, or null when refused or out of memory.
ModuleRecord* SE_CALL makeModule(int32_t index, int32_t type, HostCallback callback,
                                 void* hostHandle);
}

typedef int32_t(SE_CALL* GetModulePropertiesFunction)(int32_t index, ModuleProperties* properties);
typedef ModuleRecord*(SE_CALL* MakeModuleFunction)(int32_t index, int32_t type,
                                                   HostCallback callback, void* hostHandle);
