// Pins: the record describing one listed pin, its flags, datatypes and statuses, and SEPin,
// one entry of an instance's pin table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "abi.h"

class SEModule_base;

enum PinDirection : int32_t {
  DIRECTION_INPUT = 0,
  DIRECTION_OUTPUT = 1,
};

// A datatype decides only what storage a pin sets up when the list names no variable.
enum PinDatatype : uint32_t {
  DATATYPE_LIST = 0,  // 16-bit index of the selected entry
  DATATYPE_AUDIO = 5, // address of a buffer of 32-bit float samples
};

enum PinFlag : uint32_t {
  PIN_FLAG_REPEATABLE = 0x8,     // on the last listed pin: copies fill a larger table
  PIN_FLAG_NO_ENTRY = 0x400,     // the pin takes no table entry...
  PIN_FLAG_FORCE_ENTRY = 0x8000, // ...unless this is set too
};

// A pin's status, signed; the host may deliver any value.
typedef int32_t PinStatus;
enum : PinStatus {
  STATUS_STOPPED = 0,
  STATUS_ONE_SHOT = 1, // falls back to stopped once delivered
  STATUS_RUNNING = 2,  // streaming
};

// Describes one pin of a module's list. The host owns the record; getPinProperties writes
// the fields the pin has and leaves the others as the caller put them.
struct PinProperties {
  void* variable;            // the module's variable the host writes, or null
  int32_t direction;         // a PinDirection
  uint32_t datatype;         // a PinDatatype or another datatype number
  const char* name;          // static text
  const char* defaultValue;  // static text, or null
  const char* datatypeExtra; // list entries, or an audio pin's range text, or null
  uint32_t flags;            // PinFlag bits; 0 for none
  uint32_t reserved;         // never written by a module
};

SE_ASSERT_SIZE(PinProperties, 32)
SE_ASSERT_OFFSET(PinProperties, variable, 0)
SE_ASSERT_OFFSET(PinProperties, direction, 4)
SE_ASSERT_OFFSET(PinProperties, datatype, 8)
SE_ASSERT_OFFSET(PinProperties, name, 12)
SE_ASSERT_OFFSET(PinProperties, defaultValue, 16)
SE_ASSERT_OFFSET(PinProperties, datatypeExtra, 20)
SE_ASSERT_OFFSET(PinProperties, flags, 24)
SE_ASSERT_OFFSET(PinProperties, reserved, 28)

// True when a pin with these flags takes a table entry.
constexpr bool pinHasEntry(uint32_t flags) {
  return (flags & PIN_FLAG_NO_ENTRY) == 0 || (flags & PIN_FLAG_FORCE_ENTRY) != 0;
}

// One entry of the pin table. Made in two steps: constructed empty, then bound by open.
class SEPin {
public:
  SEPin() = default;
  virtual ~SEPin() = default;

  // Ties the entry to its owner and table index. With a variable the pin uses it; without,
  // the datatype decides the pin's own storage (an audio pin asks the host for its buffer).
  void bind(SEModule_base* owner, int32_t index, uint32_t datatype, void* variable);

  // Reports status on this pin to the host, holding from the sample clock time.
  void sendStatus(int32_t time, PinStatus status);

  // Takes a status from the host and tells the owner; a one-shot falls back afterwards.
  void deliverStatus(PinStatus status);

  // An audio pin's sample at the host's current sample clock.
  float currentSample();
  // The same sample as its bit pattern. A float result travels on the x87 stack on 32-bit
  // x86, where loading a denormal or signalling NaN traps if the host unmasked exceptions.
  uint32_t currentSampleBits();

  bool isBound() const { return owner != nullptr; }

  void* variable = nullptr;       // the pin's value: a module variable, &storage, or null
  SEModule_base* owner = nullptr; // the module whose table holds the pin; null until bound
  int32_t index = -1;             // table index, the number host and module name it by
  PinStatus status = STATUS_STOPPED;
  uint32_t datatype = 0; // from the list; recorded only
  uintptr_t storage = 0; // own storage, or a buffer's address; a 16- or 8-bit value lies at its start

  // The pin table is allocated through the module's allocator, without throwing.
  static void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept;
  static void operator delete[](void* memory) noexcept;
  static void operator delete[](void* memory, const std::nothrow_t&) noexcept;
};
