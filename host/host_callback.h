// The host's callback and the opcodes a module sends through it.
#pragma once
#include <cstdint>

#include "abi.h"

struct ModuleRecord;

// Called by a module on the thread of the host call it is inside of.
// record: the calling instance's ModuleRecord; index: pin index or 0; value: opcode-specific;
// pointer: opcode-specific word (a sample clock for HOST_SET_PIN_STATUS); floatValue: 0.0.
// The result is an integer or, for HOST_GET_PIN_BUFFER, an address: a pointer-wide word
// (32 bits in the library's interface).
typedef intptr_t(SE_CALL* HostCallback)(ModuleRecord* record, int32_t opcode, int32_t index,
                                        int32_t value, void* pointer, float floatValue);

enum HostOpcode : int32_t {
  HOST_SET_PIN_STATUS = 0,           // index: output pin; value: status; pointer: sample clock
  HOST_GET_SAMPLE_CLOCK = 3,         // answers the current sample clock
  HOST_GET_PIN_BUFFER = 7,           // index: pin; answers the address of its sample buffer
  HOST_GET_PIN_BUFFER_START = 8,     // index: pin; answers the clock of its buffer's sample 0
  HOST_SLEEP = 10,                   // the outputs stopped changing
  HOST_GET_PIN_COUNT = 14,           // answers how many pins the host holds for the instance
  HOST_PROCESS_ROUTINE_CHANGED = 22, // processEntry holds a new routine from the next block on
};
