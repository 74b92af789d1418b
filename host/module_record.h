// The record through which the host drives one instance. The host holds only its address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi.h"

class SEModule_base;
struct HostEvent;

// Host requests. record: this record; the other five words as the host sent them.
// The answer is pointer-wide, as one request answers an address.
typedef intptr_t(SE_CALL* DispatcherEntry)(ModuleRecord* record, int32_t opcode, int32_t index,
                                            int32_t value, void* pointer, float floatValue);
// The requests a host sends through dispatcherEntry; every other opcode answers 0 and does
// nothing. Each answers 0 unless it says otherwise.
enum DispatcherOpcode : int32_t {
  OPCODE_OPEN = 0,                     // asks the pin count, builds the pin table
  OPCODE_CLOSE = 1,                    // close, then destroys the instance; answers 1
  OPCODE_SET_SAMPLE_RATE = 2,          // floatValue: samples per second
  OPCODE_SET_BLOCK_SIZE = 3,           // value: samples per block
  OPCODE_GET_PIN_PROPERTIES = 6,       // index: list index; pointer: a PinProperties; answers 1 or 0
  OPCODE_8 = 8,                        // index: passed on when 1 or more
  OPCODE_12 = 12,                      // value, index and pointer passed on
  OPCODE_GET_PROCESS_ROUTINE_INFO = 13, // answers the address of the ProcessRoutineInfo
};

// One block: object is the record's object field, then start offset and sample count.
typedef void(SE_CALL* ProcessEntry)(SEModule_base* object, int32_t start, int32_t count);
// One event: object is the record's object field.
typedef void(SE_CALL* EventEntry)(SEModule_base* object, const HostEvent* event);

constexpr uint32_t MODULE_RECORD_MAGIC = 0x5345504C;
constexpr int32_t MODULE_RECORD_VERSION = 1;

// Filled by the constructor of SEModule_base; afterwards only processEntry ever changes.
struct ModuleRecord {
  uint32_t magic;                  // MODULE_RECORD_MAGIC
  int32_t version;                 // MODULE_RECORD_VERSION
  void* hostHandle;                // the host's value from makeModule; never read
  SEModule_base* object;           // the object holding this record
  uint32_t reserved0;              // 0
  DispatcherEntry dispatcherEntry; // called with this record's address
  ProcessEntry processEntry;       // the current block routine itself
  EventEntry eventEntry;           // called with object
  uint32_t reserved1;              // 0
  uint32_t reserved2;              // 0
  uint32_t reserved3;              // 0
  uint32_t reserved4;              // 0
};

SE_ASSERT_SIZE(ModuleRecord, 48)
SE_ASSERT_OFFSET(ModuleRecord, magic, 0)
SE_ASSERT_OFFSET(ModuleRecord, version, 4)
SE_ASSERT_OFFSET(ModuleRecord, hostHandle, 8)
SE_ASSERT_OFFSET(ModuleRecord, object, 12)
SE_ASSERT_OFFSET(ModuleRecord, reserved0, 16)
SE_ASSERT_OFFSET(ModuleRecord, dispatcherEntry, 20)
SE_ASSERT_OFFSET(ModuleRecord, processEntry, 24)
SE_ASSERT_OFFSET(ModuleRecord, eventEntry, 28)
SE_ASSERT_OFFSET(ModuleRecord, reserved1, 32)
SE_ASSERT_OFFSET(ModuleRecord, reserved2, 36)
SE_ASSERT_OFFSET(ModuleRecord, reserved3, 40)
SE_ASSERT_OFFSET(ModuleRecord, reserved4, 44)
