// A stand-in for the audio host. It reaches a module only through the binary interface:
// the two exports, the record's three entries and the host callback it answers. It owns the
// sample buffers and the sample clock, writes the pin variables, delivers events, runs
// blocks, records every call the module makes back, and notes every rule the module breaks.
//
// Two ways to reach a module: the module linked into this program (ModuleLibrary::linked)
// or, on Windows, the real library file (ModuleLibrary::load).
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/entry.h"
#include "host/events.h"
#include "host/module_record.h"
#include "host/pins.h"

namespace standin {

// One call the module made to the host, with all six arguments.
struct HostCall {
  ModuleRecord* record;
  int32_t opcode;
  int32_t index;
  int32_t value;
  uintptr_t pointer; // 32 bits in the library's interface
  float floatValue;

  bool operator==(const HostCall& other) const;
};
std::string describe(const HostCall& call);
std::string describe(const std::vector<HostCall>& calls);

// The module's two exports, however they were found.
struct ModuleLibrary {
  GetModulePropertiesFunction getModuleProperties = nullptr;
  MakeModuleFunction makeModule = nullptr;
  std::shared_ptr<void> handle; // keeps a loaded library loaded

  // The module linked into this program.
  static ModuleLibrary linked();
  // The library file at path, by LoadLibrary and GetProcAddress (Windows only). On failure
  // both functions are null and error says why.
  static ModuleLibrary load(const std::string& path, std::string* error);
};

// Makes an instance: given the host's callback and handle, returns the record or null.
typedef std::function<ModuleRecord*(HostCallback callback, void* hostHandle)> ModuleFactory;

ModuleFactory factoryOf(const ModuleLibrary& library);

#if SE_INTERFACE_LAYOUT
// Every later call into a module's functions enters them with the stack pointer at this
// value modulo 16: 0, 4 or 8 as hosts built for 4-byte alignment may call, 12 (the
// default) as a 16-byte aligned caller does.
void setCallMisalignment(int bytes);

// Calls a module's plain function with these 32-bit argument words, first word lowest, under
// the misalignment above; returns the 32-bit result. For calls the Instance does not make,
// such as the exports with arguments of a test's choosing.
uint32_t callPlainFunction(const void* function, std::initializer_list<uint32_t> words);
#endif

// One instance as the host sees it.
class Instance {
public:
  // Creates the instance through factory; record() is null if the factory refused.
  explicit Instance(const ModuleFactory& factory, bool withCallback = true);
  ~Instance(); // closes the instance if still alive
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  ModuleRecord* record() const { return record_; }
  bool alive() const { return record_ != nullptr; }

  // Requests through the dispatcher entry.
  intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                    float floatValue = 0.0f);
  void setSampleRate(float rate);
  void setBlockSize(int32_t size);
  bool pinProperties(int32_t listIndex, PinProperties* properties);
  void open();
  int32_t close(); // the instance is gone afterwards

  // The module's pin list, by OPCODE_GET_PIN_PROPERTIES from index 0 until it is refused (at most limit).
  std::vector<PinProperties> listPins(int32_t limit = 64);
  // Writes every pin variable the list gives: audio pins get a host buffer of
  // bufferLength samples, list pins the entry index listValue.
  void connectPins(int32_t bufferLength, int16_t listValue = 0);
  // The host's buffer for a table or list index (created on first use, bufferLength long).
  std::vector<float>& buffer(int32_t pin);
  // Writes the list pin's selected entry into its variable.
  void setListValue(int32_t listIndex, int16_t value);

  // Events through the event entry.
  void sendEvent(const HostEvent& event);
  void sendStatus(int32_t pin, int32_t status);

  // One block through the process entry the host holds.
  void process(int32_t start, int32_t count);

  // The process entry as a host's audio loop calls it, for timing: the entry the host holds
  // and the object, to call as a plain function with nothing around it. Calls made between
  // beginDirect and endDirect count as host calls into the instance, so callbacks are checked
  // as usual; endDirect checks the record and the entry as process() does, and is false if
  // the host was given another entry meanwhile (the one handed out went stale).
  struct DirectProcess {
    ProcessEntry entry;
    SEModule_base* object;
  };
  DirectProcess beginDirect();
  bool endDirect(const DirectProcess& direct);

  // Host state the module reads through the callback.
  int32_t pinCount = 6;        // answer to HOST_GET_PIN_COUNT
  int32_t sampleClock = 0;     // answer to HOST_GET_SAMPLE_CLOCK
  int32_t bufferStartClock = 0; // answer to HOST_GET_PIN_BUFFER_START, every pin
  int32_t bufferLength = 4096; // length of buffers made on demand

  // What the module did.
  std::vector<HostCall> calls; // every callback, in order
  int32_t sleepRequests = 0;
  int32_t routineChanges = 0;
  std::vector<int32_t> reportedStatus; // by pin index, -1000 until reported
  std::vector<int32_t> reportedClock;  // sample clock sent with the last report
  // Rules the module broke, one line each; empty while it behaves.
  std::vector<std::string> violations;

  // Answers one callback; public for the trampoline.
  intptr_t answer(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                  void* pointer, float floatValue);

private:
  void checkRecord(const char* after);
  void checkEntry(const char* where);
  void note(const std::string& violation);

  ModuleRecord* record_ = nullptr;
  ModuleRecord snapshot_{}; // the record as made; only processEntry may change
  ProcessEntry heldEntry_ = nullptr; // the entry the host calls, refreshed on notice
  bool hasCallback_ = true;          // false: no notice can come, the entry is read anew
  int32_t depth_ = 0;       // host calls into the instance under way
  int32_t lastClock_ = 0;   // last HOST_GET_SAMPLE_CLOCK answer
  bool clockAsked_ = false; // a clock was asked since the last status report
  std::vector<std::vector<float>> buffers_;
  std::vector<PinProperties> pins_;
};

} // namespace standin
