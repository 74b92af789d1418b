// SEModule_base: the base of every module and its half of the host interface. It holds the
// ModuleRecord the host drives the instance through, answers the dispatcher's requests,
// handles events, calls the host back, switches block routines and owns the pin table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "abi.h"
#include "events.h"
#include "host_callback.h"
#include "module_record.h"
#include "pins.h"
#include "process_routine.h"

class SEModule_base {
public:
  SEModule_base(HostCallback callback, void* hostHandle);

  // The order of the virtual operations is part of the interface: a member-call event
  // (EVENT_CALL_MEMBER) names one by its slot in the virtual table, as the word 4·slot + 1,
  // so any of them can also be reached that way. The tag says what else reaches each.

  // [OPCODE_CLOSE, after close()] Slots 0 and 1.
  virtual ~SEModule_base();
  // [EVENT_PIN_STATUS for a bound entry, by SEPin::deliverStatus] Slot 2.
  virtual void onPinStatusChange(SEPin* pin);
  // [the record's eventEntry: every event] Slot 3.
  virtual void handleEvent(const HostEvent* event);
  // [the record's dispatcherEntry: every request] Slot 4.
  virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                            float floatValue);
  // [OPCODE_OPEN] Slot 5.
  virtual void open();
  // [OPCODE_CLOSE] Slot 6.
  virtual void close();
  // [member call only] Slot 7.
  virtual void reservedHook();
  // [OPCODE_SET_SAMPLE_RATE, its floatValue] Slot 8.
  virtual void setSampleRate(float rate);
  // [OPCODE_SET_BLOCK_SIZE, its value] Slot 9.
  virtual void setBlockSize(int32_t size);
  // [module code] Slot 10.
  virtual float getSampleRate();
  // [module code: the waveshaper's status change] Slot 11.
  virtual int32_t getBlockSize();
  // [OPCODE_GET_PIN_PROPERTIES; open's pin walk] Slot 12.
  virtual bool getPinProperties(int32_t index, PinProperties* properties);
  // [member call only] Slot 13.
  virtual int32_t reservedQueryA();
  // [member call only] Slot 14.
  virtual int32_t reservedQueryB();
  // [OPCODE_8] Slot 15.
  virtual void onOpcode8();
  // [OPCODE_8 with an index of 1 or more, after onOpcode8] Slot 16.
  virtual void onOpcode8Index(int32_t index);
  // [EVENT_TYPE_2] Slot 17.
  virtual void onEventType2(int32_t timeStamp, int32_t value, int16_t value16);
  // [OPCODE_12: value, index, pointer] Slot 18.
  virtual void onOpcode12(int32_t value, int32_t index, void* pointer);

  // Sends one host opcode for this instance; 0 without a callback.
  intptr_t callHost(int32_t opcode, int32_t index, int32_t value, void* pointer,
                    float floatValue);
  int32_t getSampleClock();

  // Installs a block routine unless it is the one installed, and tells the host.
  void setProcessRoutine(ProcessRoutine routine);

  // The bound table entry with that index, or null when there is none.
  SEPin* getPin(int32_t index);

  // The routine installed at construction: processes nothing.
  void SE_CALL defaultProcess(int32_t start, int32_t count);

  int32_t pinCount() const { return pinTableSize; }

  // Instances are allocated through the module's allocator, without throwing.
  static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* memory) noexcept;
  static void operator delete(void* memory, const std::nothrow_t&) noexcept;

  HostCallback hostCallback; // the host's callback, or null: then nothing is sent
  ModuleRecord record;       // what the host holds; at byte 8 of the object
  float sampleRate;          // samples per second; 44100 until the host sets it
  int32_t blockSize;         // samples per block; 1024 until the host sets it
  SEPin* pinTable;           // built by open; null until then or with no pins
  int32_t pinTableSize;      // entries in pinTable
  ProcessRoutine processRoutine; // the routine processEntry holds; changed by setProcessRoutine

private:
  void buildPinTable(int32_t count);
};

// Layout the host relies on: the virtual-table pointer, the callback, then the record.
SE_ASSERT_OFFSET(SEModule_base, hostCallback, 4)
SE_ASSERT_OFFSET(SEModule_base, record, 8)
SE_ASSERT_OFFSET(SEModule_base, sampleRate, 56)
SE_ASSERT_OFFSET(SEModule_base, blockSize, 60)
SE_ASSERT_OFFSET(SEModule_base, pinTable, 64)
SE_ASSERT_OFFSET(SEModule_base, pinTableSize, 68)
SE_ASSERT_OFFSET(SEModule_base, processRoutine, 72)
SE_ASSERT_SIZE(SEModule_base, 80)

SE_ASSERT_OFFSET(SEPin, variable, 4)
SE_ASSERT_OFFSET(SEPin, owner, 8)
SE_ASSERT_OFFSET(SEPin, index, 12)
SE_ASSERT_OFFSET(SEPin, status, 16)
SE_ASSERT_OFFSET(SEPin, datatype, 20)
SE_ASSERT_OFFSET(SEPin, storage, 24)
SE_ASSERT_SIZE(SEPin, 28)

// The words of a member pointer, and back.
MemberPointerWords memberPointerWords(ProcessRoutine routine);

// The library's one answer to OPCODE_GET_PROCESS_ROUTINE_INFO.
extern ProcessRoutineInfo processRoutineInfo;
