#include "test_module.h"

#include <sstream>

#include "host/module_factory.h"

namespace coretest {

namespace {

// Builds one journal entry: the name "onPinStatusChange" with "3" and "1" gives
// "onPinStatusChange(3, 1)".
std::string text(const char* name, std::initializer_list<std::string> arguments) {
  std::string out = std::string(name) + "(";
  bool first = true;
  for (const std::string& argument : arguments) {
    if (!first) out += ", ";
    out += argument;
    first = false;
  }
  return out + ")";
}

// Stream formatting drops a float's trailing zeros, so 48000.0f gives 48000, and prints an int16_t
// as a number.
template <typename T>
std::string str(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

} // namespace

TestModule::TestModule(HostCallback callback, void* hostHandle, Journal* journal_)
    : SEModule_base(callback, hostHandle), journal(journal_) {}

TestModule::~TestModule() { journal->add("destroyed"); }

void TestModule::setPins(const std::vector<PinSpec>& list) {
  pins.clear();
  for (const PinSpec& listed : list) {
    PinProperties p{};
    // The variables live in the module itself, so the pointers handed to the host stay valid as
    // long as it does. slot must be below 8.
    p.variable = listed.slot >= 0 ? &variables[listed.slot] : nullptr;
    p.datatype = listed.datatype;
    p.flags = listed.flags;
    p.name = "pin";
    pins.push_back(p);
  }
}

void TestModule::onPinStatusChange(SEPin* pin) {
  journal->add(text("onPinStatusChange", {str(pin->index), str(pin->status)}));
  if (onStatus) onStatus(pin);
}

void TestModule::open() {
  journal->add("open");
  SEModule_base::open();
}

void TestModule::close() { journal->add("close"); }
void TestModule::reservedHook() { journal->add("reservedHook"); }

void TestModule::setSampleRate(float rate) {
  journal->add(text("setSampleRate", {str(rate)}));
  SEModule_base::setSampleRate(rate);
}

void TestModule::setBlockSize(int32_t size) {
  journal->add(text("setBlockSize", {str(size)}));
  SEModule_base::setBlockSize(size);
}

bool TestModule::getPinProperties(int32_t index, PinProperties* properties) {
  // The query is written down before the index is checked, so refused ones show too, and the
  // record is copied before it may be overwritten. properties must not be null even for a refused
  // index.
  pinQueries.push_back(index);
  pinQueryRecords.push_back(*properties);
  lastQueryRecord = properties;
  if (index < 0 || static_cast<size_t>(index) >= pins.size()) return false;
  *properties = pins[index];
  return true;
}

void TestModule::onOpcode8() { journal->add("onOpcode8"); }
void TestModule::onOpcode8Index(int32_t index) { journal->add(text("onOpcode8Index", {str(index)})); }

void TestModule::onEventType2(int32_t timeStamp, int32_t value, int16_t value16) {
  journal->add(text("onEventType2", {str(timeStamp), str(value), str(value16)}));
}

void TestModule::onOpcode12(int32_t value, int32_t index, void* pointer) {
  if (hook) {
    hook(*this);
    return;
  }
  journal->add(text("onOpcode12", {str(value), str(index), str(pointer)}));
}

void TestModule::markA() {
  // Comparing this with the record's object shows whether the call arrived on the right object.
  journal->add(this == record.object ? "markA" : "markA on another object");
}
void TestModule::markB() {
  journal->add(this == record.object ? "markB" : "markB on another object");
}

void SE_CALL TestModule::recordBlock(int32_t start, int32_t count) {
  journal->add(text(this == record.object ? "recordBlock" : "recordBlock on another object",
                    {str(start), str(count)}));
}

void SE_CALL TestModule::otherBlock(int32_t start, int32_t count) {
  journal->add(text("otherBlock", {str(start), str(count)}));
}

ProcessRoutine routineOf(uint32_t function, int32_t adjustment) {
  // Member pointers cannot be cast from integers, so the two words are copied over the routine's
  // bytes; function must come first.
  const MemberPointerWords words{function, adjustment};
  ProcessRoutine routine;
  std::memcpy(&routine, &words, sizeof routine);
  return routine;
}

ProcessRoutine recordBlockRoutine() {
  // The cast to a base-class member is valid only when called on a TestModule.
  return static_cast<ProcessRoutine>(&TestModule::recordBlock);
}
ProcessRoutine otherBlockRoutine() { return static_cast<ProcessRoutine>(&TestModule::otherBlock); }
ProcessRoutine defaultRoutine() { return &SEModule_base::defaultProcess; }

void CoreTest::TearDown() {
  if (host) {
    EXPECT_TRUE(host->violations.empty()) << ::testing::PrintToString(host->violations);
  }
  host.reset();
}

void CoreTest::make(bool withCallback) {
  Journal* j = &journal;
  TestModule** made = &module;
  host = std::make_unique<standin::Instance>(
      [j, made](HostCallback callback, void* hostHandle) -> ModuleRecord* {
        TestModule* m = new (std::nothrow) TestModule(callback, hostHandle, j);
        *made = m;
        // A failed allocation hands the host a null record, which the ASSERT on alive then
        // reports.
        return m != nullptr ? &m->record : nullptr;
      },
      withCallback);
  ASSERT_TRUE(host->alive());
}

void CoreTest::makeBase() {
  module = nullptr;
  host = std::make_unique<standin::Instance>([](HostCallback callback, void* hostHandle) {
    SEModule_base* m = new (std::nothrow) SEModule_base(callback, hostHandle);
    return m != nullptr ? &m->record : nullptr;
  });
  ASSERT_TRUE(host->alive());
}

void CoreTest::openWith(const std::vector<PinSpec>& list, int32_t count) {
  // The list has to be in place first, because open queries it.
  module->setPins(list);
  host->pinCount = count;
  host->open();
}

void CoreTest::inHostCall(const std::function<void(TestModule&)>& action) {
  module->hook = action;
  host->dispatch(OPCODE_12);
  // Cleared again so that a later OPCODE_12 is written to the journal.
  module->hook = nullptr;
}

void CoreTest::sendEvent(const HostEvent& event) {
  auto copy = std::make_unique<HostEvent>(event);
  host->sendEvent(*copy);
}

void CoreTest::closeModule() {
  host->close();
  module = nullptr;
}

void CoreTest::clearCalls() {
  host->calls.clear();
  host->routineChanges = 0;
}

} // namespace coretest

// The core's exports hand out this program's module: a plain SEModule_base under a name of
// its own. The waveshaper is not linked in.
const char MODULE_NAME[] = "Core test module";
const char MODULE_ABOUT[] = "The host-interface core's test module";

SEModule_base* createModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) SEModule_base(callback, hostHandle);
}

bool operator==(const MemberPointerWords& a, const MemberPointerWords& b) {
  return a.function == b.function && a.adjustment == b.adjustment;
}

std::ostream& operator<<(std::ostream& out, const MemberPointerWords& words) {
  // Back to decimal, so the adjustment does not print in hex.
  return out << "{function 0x" << std::hex << words.function << std::dec << ", adjustment "
             << words.adjustment << "}";
}
