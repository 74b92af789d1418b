#include "standin_host.h"

#include "tools/common/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#endif

#if SE_INTERFACE_LAYOUT
// Calls fn with n 32-bit words on the stack, cdecl, the stack pointer at entry to fn being
// entryModulo16 modulo 16. Returns EAX.
extern "C" uint32_t standinCallWords(const void* fn, const uint32_t* words, int32_t n,
                                     int32_t entryModulo16);

#if defined(_WIN32)
#define STANDIN_SYMBOL "_standinCallWords"
#else
#define STANDIN_SYMBOL "standinCallWords"
#endif

__asm__(".text\n"
        ".globl " STANDIN_SYMBOL "\n" STANDIN_SYMBOL ":\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  pushl %ebx\n"
        "  movl 12(%ebp), %esi\n" // words
        "  movl 16(%ebp), %ecx\n" // n
        "  movl 20(%ebp), %edx\n" // entry modulo 16
        // Before the words are pushed the stack must sit at (mod + 4 + 4n) modulo 16, so that
        // after them and the return address it sits at mod.
        "  leal 4(%edx,%ecx,4), %ebx\n"
        "  andl $15, %ebx\n"
        "  movl %esp, %eax\n"
        "  subl $32, %eax\n"
        "  andl $-16, %eax\n"
        "  addl %ebx, %eax\n"
        "  movl %eax, %esp\n"
        "  testl %ecx, %ecx\n"
        "  jz 2f\n"
        "1:\n"
        "  pushl -4(%esi,%ecx,4)\n"
        "  decl %ecx\n"
        "  jnz 1b\n"
        "2:\n"
        "  call *8(%ebp)\n"
        "  leal -12(%ebp), %esp\n"
        "  popl %ebx\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebp\n"
        "  ret\n");
#endif

namespace standin {

namespace {

#if SE_INTERFACE_LAYOUT
// Where the stack pointer sits at entry to a called function, modulo 16. 12 is what a caller
// keeping the 16-byte alignment of the System V and MinGW compilers gives.
int entryModulo = 12;
#endif

// A pointer or a 32-bit argument as the word it travels in.
template <typename T>
uintptr_t word(T value) {
  static_assert(sizeof(T) == 4 || sizeof(T) == sizeof(uintptr_t), "an argument word");
  if constexpr (sizeof(T) == 4) {
    uint32_t w;
    std::memcpy(&w, &value, 4);
    return w;
  } else {
    uintptr_t w;
    std::memcpy(&w, &value, sizeof w);
    return w;
  }
}

#if SE_INTERFACE_LAYOUT
uint32_t callPlain(const void* fn, std::initializer_list<uint32_t> words) {
  return standinCallWords(fn, words.begin(), static_cast<int32_t>(words.size()), entryModulo);
}

const void* address(auto function) {
  const void* a;
  static_assert(sizeof function == sizeof a, "function address");
  std::memcpy(&a, &function, sizeof a);
  return a;
}
#endif

// The module's functions, called as the host calls them: on 32-bit x86 with the argument words
// under the chosen misalignment, linked into a 64-bit program by the one calling convention.
ModuleRecord* callMake(MakeModuleFunction make, HostCallback callback, void* hostHandle) {
#if SE_INTERFACE_LAYOUT
  return reinterpret_cast<ModuleRecord*>(
      callPlain(address(make), {word(int32_t{0}), word(MODULE_TYPE_PROCESSOR), word(callback), word(hostHandle)}));
#else
  return make(0, MODULE_TYPE_PROCESSOR, callback, hostHandle);
#endif
}

intptr_t callDispatcher(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* pointer,
                        float floatValue) {
#if SE_INTERFACE_LAYOUT
  return static_cast<intptr_t>(
      callPlain(address(record->dispatcherEntry),
                {word(record), word(opcode), word(index), word(value), word(pointer), word(floatValue)}));
#else
  return record->dispatcherEntry(record, opcode, index, value, pointer, floatValue);
#endif
}

void callEvent(EventEntry entry, SEModule_base* object, const HostEvent* event) {
#if SE_INTERFACE_LAYOUT
  callPlain(address(entry), {word(object), word(event)});
#else
  entry(object, event);
#endif
}

void callProcess(ProcessEntry entry, SEModule_base* object, int32_t start, int32_t count) {
#if SE_INTERFACE_LAYOUT
  callPlain(reinterpret_cast<const void*>(entry), {word(object), word(start), word(count)});
#else
  entry(object, start, count);
#endif
}

intptr_t SE_CALL hostCallback(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                              void* pointer, float floatValue) {
  // The host handle leads back to the host's own view of the instance.
  auto* instance = static_cast<Instance*>(record->hostHandle);
  return instance->answer(record, opcode, index, value, pointer, floatValue);
}

const char* opcodeName(int32_t opcode) {
  switch (opcode) {
  case HOST_SET_PIN_STATUS: return "SET_PIN_STATUS";
  case HOST_GET_SAMPLE_CLOCK: return "GET_SAMPLE_CLOCK";
  case HOST_GET_PIN_BUFFER: return "GET_PIN_BUFFER";
  case HOST_GET_PIN_BUFFER_START: return "GET_PIN_BUFFER_START";
  case HOST_SLEEP: return "SLEEP";
  case HOST_GET_PIN_COUNT: return "GET_PIN_COUNT";
  case HOST_PROCESS_ROUTINE_CHANGED: return "PROCESS_ROUTINE_CHANGED";
  default: return "?";
  }
}

} // namespace

bool HostCall::operator==(const HostCall& o) const {
  return record == o.record && opcode == o.opcode && index == o.index && value == o.value &&
         pointer == o.pointer && word(floatValue) == word(o.floatValue);
}

std::string describe(const HostCall& c) {
  std::ostringstream out;
  out << opcodeName(c.opcode) << "(" << c.opcode << ", index " << c.index << ", value " << c.value
      << ", pointer " << c.pointer << ", float " << c.floatValue << ")";
  return out.str();
}

std::string describe(const std::vector<HostCall>& calls) {
  std::string text;
  for (const HostCall& c : calls) text += describe(c) + "\n";
  return text;
}

#if SE_INTERFACE_LAYOUT
void setCallMisalignment(int bytes) { entryModulo = bytes & 15; }

uint32_t callPlainFunction(const void* function, std::initializer_list<uint32_t> words) {
  return callPlain(function, words);
}
#endif

ModuleLibrary ModuleLibrary::linked() {
  ModuleLibrary library;
  library.getModuleProperties = &::getModuleProperties;
  library.makeModule = &::makeModule;
  return library;
}

namespace {

// What is wrong with the file at path as a 32-bit x86 Windows library, in words, judged by
// its headers; empty when they look right, so that LoadLibrary's own verdict follows.
std::string libraryFault(const std::string& path) {
  errno = 0;
  std::FILE* file = files::open(path, "rb");
  if (file == nullptr) return errno == ENOENT ? "no such file" : std::string("cannot open it (") + std::strerror(errno) + ")";
  uint8_t head[1024] = {};
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(head[at] | (head[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (got < 64 || head[0] != 'M' || head[1] != 'Z') return "not a Windows library (no MZ header)";
  const uint32_t pe = u32(0x3C);
  if (pe > got - 24 || std::memcmp(head + pe, "PE\0\0", 4) != 0)
    return "not a Windows library (no PE header within its first kilobyte)";
  const uint32_t machine = u16(pe + 4), characteristics = u16(pe + 22);
  if (machine == 0x8664) return "a 64-bit (x86-64) library; the module and this tool are 32-bit x86";
  if (machine != 0x014C) {
    char text[96];
    std::snprintf(text, sizeof text, "a library for another processor (machine 0x%04X); the module is 32-bit x86",
                  static_cast<unsigned>(machine));
    return text;
  }
  if ((characteristics & 0x2000) == 0) return "a Windows program, not a library";
  return std::string();
}

} // namespace

ModuleLibrary ModuleLibrary::load(const std::string& path, std::string* error) {
  ModuleLibrary library;
#if defined(_WIN32)
  const std::string fault = libraryFault(path);
  if (!fault.empty()) {
    if (error) *error = "cannot load " + path + ": " + fault;
    return library;
  }
  // Wide, so that a library under any name loads.
  HMODULE module = LoadLibraryW(files::wide(files::systemPath(path)).c_str());
  if (module == nullptr) {
    const DWORD e = GetLastError();
    const std::string words = e == ERROR_MOD_NOT_FOUND ? "a library it needs is missing"
                              : e == ERROR_BAD_EXE_FORMAT ? "not a valid 32-bit Windows library"
                                                          : files::lastError();
    if (error) *error = "cannot load " + path + ": " + words + " (error " + std::to_string(e) + ")";
    return library;
  }
  library.handle = std::shared_ptr<void>(module, [](void* m) { FreeLibrary(static_cast<HMODULE>(m)); });
  auto properties = GetProcAddress(module, "getModuleProperties");
  auto make = GetProcAddress(module, "makeModule");
  if (properties == nullptr || make == nullptr) {
    const std::string missing = properties == nullptr && make == nullptr ? "getModuleProperties and makeModule"
                                : properties == nullptr                  ? "getModuleProperties"
                                                                         : "makeModule";
    if (error) *error = "cannot load " + path + ": a Windows library, but no module: it lacks the entry point" +
                        (properties == nullptr && make == nullptr ? "s " : " ") + missing;
    library.handle.reset();
    return library;
  }
  std::memcpy(&library.getModuleProperties, &properties, sizeof properties);
  std::memcpy(&library.makeModule, &make, sizeof make);
#else
  const std::string fault = files::isRegularFile(path) ? std::string() : libraryFault(path);
  if (error)
    *error = "cannot load " + path + ": " +
             (fault.empty() ? "the native build renders through the module linked in; a library file loads in the "
                              "Windows build"
                            : fault);
#endif
  return library;
}

ModuleFactory factoryOf(const ModuleLibrary& library) {
  return [library](HostCallback callback, void* hostHandle) -> ModuleRecord* {
    return callMake(library.makeModule, callback, hostHandle);
  };
}

Instance::Instance(const ModuleFactory& factory, bool withCallback) {
  reportedStatus.assign(64, -1000);
  reportedClock.assign(64, 0);
  ++depth_;
  hasCallback_ = withCallback;
  record_ = factory(withCallback ? &hostCallback : nullptr, this);
  --depth_;
  if (record_ == nullptr) return;
  snapshot_ = *record_;
  heldEntry_ = record_->processEntry;
  if (record_->magic != MODULE_RECORD_MAGIC) note("record magic wrong");
  if (record_->version != MODULE_RECORD_VERSION) note("record version wrong");
  if (record_->hostHandle != this) note("record does not hold the host handle");
  if (record_->object == nullptr) note("record names no object");
}

Instance::~Instance() {
  if (alive()) close();
}

void Instance::note(const std::string& violation) { violations.push_back(violation); }

void Instance::checkEntry(const char* where) {
  if (!alive()) return;
  // Without a callback the module cannot give notice, so the host reads the entry anew.
  if (!hasCallback_) {
    heldEntry_ = record_->processEntry;
  } else if (record_->processEntry != heldEntry_) {
    note(std::string("processEntry changed without notice ") + where);
  }
}

void Instance::checkRecord(const char* after) {
  if (!alive()) return;
  ModuleRecord now = *record_;
  now.processEntry = snapshot_.processEntry;
  if (std::memcmp(&now, &snapshot_, sizeof now) != 0)
    note(std::string("record words other than processEntry changed during ") + after);
}

intptr_t Instance::answer(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                          void* pointer, float floatValue) {
  const HostCall call{record, opcode, index, value, word(pointer), floatValue};
  calls.push_back(call);
  if (record != record_) note("callback with another record: " + describe(call));
  if (depth_ == 0) note("callback outside a host call into the instance: " + describe(call));
  if (word(floatValue) != 0) note("float value not 0.0: " + describe(call));
  const bool pinOpcode = opcode == HOST_SET_PIN_STATUS || opcode == HOST_GET_PIN_BUFFER ||
                         opcode == HOST_GET_PIN_BUFFER_START;
  if (!pinOpcode && index != 0) note("index not 0: " + describe(call));
  if (opcode != HOST_SET_PIN_STATUS && (value != 0 || pointer != nullptr))
    note("value or pointer not 0: " + describe(call));

  switch (opcode) {
  case HOST_SET_PIN_STATUS: {
    const int32_t clock = static_cast<int32_t>(word(pointer));
    if (!clockAsked_ || clock != lastClock_)
      note("status reported without the sample clock just asked: " + describe(call));
    clockAsked_ = false;
    if (index < 0 || index >= pinCount) {
      note("status reported for a pin outside the count: " + describe(call));
    } else if (static_cast<size_t>(index) < reportedStatus.size()) {
      reportedStatus[index] = value;
      reportedClock[index] = clock;
    }
    return 0;
  }
  case HOST_GET_SAMPLE_CLOCK:
    lastClock_ = sampleClock;
    clockAsked_ = true;
    return sampleClock;
  case HOST_GET_PIN_BUFFER:
    if (index < 0 || index >= pinCount) {
      note("buffer asked for a pin outside the count: " + describe(call));
      return 0;
    }
    return reinterpret_cast<intptr_t>(buffer(index).data());
  case HOST_GET_PIN_BUFFER_START:
    return bufferStartClock;
  case HOST_SLEEP:
    ++sleepRequests;
    return 0;
  case HOST_GET_PIN_COUNT:
    return pinCount;
  case HOST_PROCESS_ROUTINE_CHANGED:
    ++routineChanges;
    heldEntry_ = record_->processEntry;
    return 0;
  default:
    note("unknown host opcode: " + describe(call));
    return 0;
  }
}

intptr_t Instance::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                            float floatValue) {
  ModuleRecord* record = record_;
  ++depth_;
  const intptr_t result = callDispatcher(record, opcode, index, value, pointer, floatValue);
  --depth_;
  if (opcode == OPCODE_CLOSE) {
    record_ = nullptr;
  } else {
    checkRecord("a request");
  }
  return result;
}

void Instance::setSampleRate(float rate) { dispatch(OPCODE_SET_SAMPLE_RATE, 0, 0, nullptr, rate); }
void Instance::setBlockSize(int32_t size) { dispatch(OPCODE_SET_BLOCK_SIZE, 0, size); }
bool Instance::pinProperties(int32_t listIndex, PinProperties* p) {
  return dispatch(OPCODE_GET_PIN_PROPERTIES, listIndex, 0, p) != 0;
}

void Instance::open() {
  dispatch(OPCODE_OPEN);
  // A host that was not told keeps calling the entry it held.
  checkEntry("at open");
}

int32_t Instance::close() { return static_cast<int32_t>(dispatch(OPCODE_CLOSE)); }

std::vector<PinProperties> Instance::listPins(int32_t limit) {
  std::vector<PinProperties> pins;
  for (int32_t i = 0; i < limit; ++i) {
    PinProperties p{};
    if (!pinProperties(i, &p)) break;
    pins.push_back(p);
  }
  return pins;
}

std::vector<float>& Instance::buffer(int32_t pin) {
  if (static_cast<size_t>(pin) >= buffers_.size()) buffers_.resize(pin + 1);
  std::vector<float>& b = buffers_[pin];
  if (b.empty()) b.assign(bufferLength, 0.0f);
  return b;
}

void Instance::connectPins(int32_t length, int16_t listValue) {
  bufferLength = length;
  pins_ = listPins();
  for (size_t i = 0; i < pins_.size(); ++i) {
    const PinProperties& p = pins_[i];
    if (p.variable == nullptr) continue;
    if (p.datatype == DATATYPE_AUDIO) {
      float* data = buffer(static_cast<int32_t>(i)).data();
      std::memcpy(p.variable, &data, sizeof data);
    } else if (p.datatype == DATATYPE_LIST) {
      std::memcpy(p.variable, &listValue, sizeof listValue);
    }
  }
}

void Instance::setListValue(int32_t listIndex, int16_t value) {
  if (pins_.empty()) pins_ = listPins();
  if (static_cast<size_t>(listIndex) < pins_.size() && pins_[listIndex].variable != nullptr)
    std::memcpy(pins_[listIndex].variable, &value, sizeof value);
}

void Instance::sendEvent(const HostEvent& event) {
  SEModule_base* object = record_->object;
  ++depth_;
  callEvent(record_->eventEntry, object, &event);
  --depth_;
  checkRecord("an event");
  checkEntry("in an event");
}

void Instance::sendStatus(int32_t pin, int32_t status) {
  HostEvent event{};
  event.timeStamp = sampleClock;
  event.type = EVENT_PIN_STATUS;
  event.value = status;
  event.indexOrWord = static_cast<uint32_t>(pin);
  sendEvent(event);
}

void Instance::process(int32_t start, int32_t count) {
  SEModule_base* object = record_->object;
  ++depth_;
  callProcess(heldEntry_, object, start, count);
  --depth_;
  checkRecord("a block");
  checkEntry("in a block");
}

Instance::DirectProcess Instance::beginDirect() {
  ++depth_;
  return {heldEntry_, record_->object};
}

bool Instance::endDirect(const DirectProcess& direct) {
  --depth_;
  checkRecord("direct blocks");
  checkEntry("in direct blocks");
  return heldEntry_ == direct.entry;
}

} // namespace standin
