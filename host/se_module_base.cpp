#include "se_module_base.h"

#include <cstring>

#include "allocation.h"

ProcessRoutineInfo processRoutineInfo = {1, 8, nullptr, 1002};

namespace {

// The record's entries: thin plain functions in front of the object's virtual operations.
intptr_t SE_CALL dispatcherEntry(ModuleRecord* record, int32_t opcode, int32_t index,
                                 int32_t value, void* pointer, float floatValue) {
  return record->object->dispatch(opcode, index, value, pointer, floatValue);
}

void SE_CALL eventEntry(SEModule_base* object, const HostEvent* event) {
  object->handleEvent(event);
}

ProcessEntry plainEntry(uintptr_t functionWord) { return reinterpret_cast<ProcessEntry>(functionWord); }

// A member-call event's word as a member pointer. On 32-bit x86 the word is one: odd, it names
// the virtual-table slot at word - 1; even, a function's address. Linked into a 64-bit
// program, the slot's offset doubles with the pointers, and AArch64 keeps the virtual flag in
// the adjustment instead.
MemberPointerWords memberOfWord(uint32_t word) {
#if SE_INTERFACE_LAYOUT
  return {word, 0};
#else
  if ((word & 1) == 0) return {word, 0};
  const uintptr_t offset = (uintptr_t{word} - 1) * (sizeof(void*) / 4);
#if defined(__aarch64__)
  return {offset, 1};
#else
  return {offset + 1, 0};
#endif
#endif
}

} // namespace

MemberPointerWords memberPointerWords(ProcessRoutine routine) {
  MemberPointerWords words;
  std::memcpy(&words, &routine, sizeof words);
  return words;
}

SEModule_base::SEModule_base(HostCallback callback, void* hostHandle)
    : hostCallback(callback), sampleRate(44100.0f), blockSize(1024), pinTable(nullptr),
      pinTableSize(0), processRoutine(&SEModule_base::defaultProcess) {
  std::memset(&record, 0, sizeof record);
  record.magic = MODULE_RECORD_MAGIC;
  record.processEntry = plainEntry(memberPointerWords(processRoutine).function);
  record.eventEntry = &eventEntry;
  record.dispatcherEntry = &dispatcherEntry;
  record.hostHandle = hostHandle;
  record.object = this;
  record.version = MODULE_RECORD_VERSION;
}

SEModule_base::~SEModule_base() {
  // delete[] destroys the pins from the last to the first.
  delete[] pinTable;
}

void* SEModule_base::operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return se::allocate(bytes);
}
void SEModule_base::operator delete(void* memory) noexcept { se::release(memory); }
void SEModule_base::operator delete(void* memory, const std::nothrow_t&) noexcept {
  se::release(memory);
}

void SEModule_base::onPinStatusChange(SEPin*) {}

void SEModule_base::handleEvent(const HostEvent* event) {
  switch (event->type) {
  case EVENT_PIN_STATUS:
    // Only a bound entry of the table takes a status; anything else is ignored.
    if (SEPin* pin = getPin(static_cast<int32_t>(event->indexOrWord))) {
      pin->deliverStatus(event->value);
    }
    break;
  case EVENT_TYPE_2:
    onEventType2(event->timeStamp, event->value, event->value16);
    break;
  case EVENT_CALL_MEMBER: {
    typedef void (SEModule_base::*Member)();
    static_assert(sizeof(Member) == sizeof(MemberPointerWords), "member pointer words");
    const MemberPointerWords words = memberOfWord(event->indexOrWord);
    Member member;
    std::memcpy(&member, &words, sizeof member);
    (this->*member)();
    break;
  }
  default:
    break;
  }
}

intptr_t SEModule_base::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                 float floatValue) {
  intptr_t result = 0;
  switch (static_cast<uint32_t>(opcode)) {
  case OPCODE_OPEN:
    open();
    break;
  case OPCODE_CLOSE:
    close();
    delete this;
    result = 1;
    break;
  case OPCODE_SET_SAMPLE_RATE:
    setSampleRate(floatValue);
    break;
  case OPCODE_SET_BLOCK_SIZE:
    setBlockSize(value);
    break;
  case OPCODE_GET_PIN_PROPERTIES:
    result = getPinProperties(index, static_cast<PinProperties*>(pointer)) ? 1 : 0;
    break;
  case OPCODE_8:
    onOpcode8();
    if (index >= 1) onOpcode8Index(index);
    break;
  case OPCODE_12:
    onOpcode12(value, index, pointer);
    break;
  case OPCODE_GET_PROCESS_ROUTINE_INFO:
    processRoutineInfo.format = 1;
    processRoutineInfo.routineSize = sizeof processRoutine;
    processRoutineInfo.routine = &processRoutine;
    processRoutineInfo.tag = 1002;
    result = reinterpret_cast<intptr_t>(&processRoutineInfo);
    break;
  default: // 4, 5, 7, 9, 10, 11 and every other value have no action
    break;
  }
  return result;
}

void SEModule_base::open() {
  const auto count = static_cast<int32_t>(callHost(HOST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f));
  buildPinTable(count);
}

void SEModule_base::buildPinTable(int32_t count) {
  if (count > 0) {
    // A second open replaces the table; keeping the old one as well would leak it.
    delete[] pinTable;
    pinTable = new (std::nothrow) SEPin[count];
    // Without memory the module goes on without pins; the walk below binds nothing.
    pinTableSize = pinTable != nullptr ? count : 0;
  }
  const int32_t capacity = count > 0 ? pinTableSize : 0;

  PinProperties properties;
  int32_t listIndex = 0;
  int32_t tableIndex = 0;
  for (;;) {
    std::memset(&properties, 0, sizeof properties);
    if (!getPinProperties(listIndex, &properties)) break;
    if (tableIndex >= capacity) break;
    if (pinHasEntry(properties.flags)) {
      pinTable[tableIndex].bind(this, tableIndex, properties.datatype, properties.variable);
      ++tableIndex;
    }
    ++listIndex;
  }

  // The last listed pin may be repeated to fill the rest of the table.
  std::memset(&properties, 0, sizeof properties);
  getPinProperties(listIndex - 1, &properties);
  if (!pinHasEntry(properties.flags) || (properties.flags & PIN_FLAG_REPEATABLE) == 0) return;
  for (; tableIndex < capacity; ++tableIndex) {
    pinTable[tableIndex].bind(this, tableIndex, properties.datatype, nullptr);
  }
}

void SEModule_base::close() {}
void SEModule_base::reservedHook() {}
void SEModule_base::setSampleRate(float rate) { sampleRate = rate; }
void SEModule_base::setBlockSize(int32_t size) { blockSize = size; }
float SEModule_base::getSampleRate() { return sampleRate; }
int32_t SEModule_base::getBlockSize() { return blockSize; }
bool SEModule_base::getPinProperties(int32_t, PinProperties*) { return false; }
int32_t SEModule_base::reservedQueryA() { return 0; }
int32_t SEModule_base::reservedQueryB() { return 0; }
void SEModule_base::onOpcode8() {}
void SEModule_base::onOpcode8Index(int32_t) {}
void SEModule_base::onEventType2(int32_t, int32_t, int16_t) {}
void SEModule_base::onOpcode12(int32_t, int32_t, void*) {}

intptr_t SEModule_base::callHost(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                 float floatValue) {
  if (hostCallback == nullptr) return 0;
  return hostCallback(&record, opcode, index, value, pointer, floatValue);
}

int32_t SEModule_base::getSampleClock() {
  return static_cast<int32_t>(callHost(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
}

void SEModule_base::setProcessRoutine(ProcessRoutine routine) {
  const MemberPointerWords next = memberPointerWords(routine);
  const MemberPointerWords current = memberPointerWords(processRoutine);
  const bool same = next.function == current.function &&
                    (next.adjustment == current.adjustment || next.function == 0);
  if (same) return;
  processRoutine = routine;
  record.processEntry = plainEntry(next.function);
  if (hostCallback != nullptr) callHost(HOST_PROCESS_ROUTINE_CHANGED, 0, 0, nullptr, 0.0f);
}

SEPin* SEModule_base::getPin(int32_t index) {
  if (pinTable == nullptr || static_cast<uint32_t>(index) >= static_cast<uint32_t>(pinTableSize))
    return nullptr;
  SEPin* pin = &pinTable[index];
  return pin->isBound() ? pin : nullptr;
}

void SE_CALL SEModule_base::defaultProcess(int32_t, int32_t) {}
