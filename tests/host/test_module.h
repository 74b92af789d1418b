// A module built on SEModule_base for testing the core through the binary interface. Its pin
// list is set per test; it writes down every virtual operation the core calls, with the
// arguments, so a test sees what the dispatcher, the event handler and the pin walk did.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "host/se_module_base.h"
#include "tools/standin_host/standin_host.h"

// Member pointers compared and printed word by word; global, beside the type, for lookup.
bool operator==(const MemberPointerWords& a, const MemberPointerWords& b);
std::ostream& operator<<(std::ostream& out, const MemberPointerWords& words);

namespace coretest {

// What the module's operations did, in order. Lives outside the module so that it survives
// the module's destruction.
struct Journal {
  std::vector<std::string> entries;
  void add(const std::string& entry) { entries.push_back(entry); }
};

// One pin of a test list. slot names the module variable the pin points the host at
// (TestModule::variables), or -1 for none.
struct PinSpec {
  uint32_t datatype;
  uint32_t flags = 0;
  int slot = -1;
};

class TestModule : public SEModule_base {
public:
  TestModule(HostCallback callback, void* hostHandle, Journal* journal);
  ~TestModule() override;

  // Replaces the pin list getPinProperties answers from.
  void setPins(const std::vector<PinSpec>& list);

  void onPinStatusChange(SEPin* pin) override;
  void open() override;
  void close() override;
  void reservedHook() override;
  void setSampleRate(float rate) override;
  void setBlockSize(int32_t size) override;
  bool getPinProperties(int32_t index, PinProperties* properties) override;
  void onOpcode8() override;
  void onOpcode8Index(int32_t index) override;
  void onEventType2(int32_t timeStamp, int32_t value, int16_t value16) override;
  void onOpcode12(int32_t value, int32_t index, void* pointer) override;

  // Non-virtual targets of member-call events with an even word.
  void markA();
  void markB();

  // Block routines: plain functions for the host, with the object first.
  void SE_CALL recordBlock(int32_t start, int32_t count);
  void SE_CALL otherBlock(int32_t start, int32_t count);

  Journal* journal;
  std::vector<PinProperties> pins;
  uint32_t variables[8] = {}; // module variables that listed pins may name

  // Every getPinProperties call: the index, and the record as it arrived.
  std::vector<int32_t> pinQueries;
  std::vector<PinProperties> pinQueryRecords;
  const PinProperties* lastQueryRecord = nullptr;

  // Run by onOpcode12 instead of writing it down: module code inside a host call.
  std::function<void(TestModule&)> hook;
  // Run by onPinStatusChange after writing it down.
  std::function<void(SEPin*)> onStatus;
};

// The function word of a member pointer.
template <typename Member>
uint32_t wordOf(Member member) {
  static_assert(sizeof member == sizeof(MemberPointerWords), "member pointer words");
  MemberPointerWords words;
  std::memcpy(&words, &member, sizeof words);
  return words.function;
}

ProcessRoutine routineOf(uint32_t function, int32_t adjustment);
ProcessRoutine recordBlockRoutine();
ProcessRoutine otherBlockRoutine();
ProcessRoutine defaultRoutine();

// A host, through the stand-in, holding one TestModule.
class CoreTest : public ::testing::Test {
protected:
  void TearDown() override;

  // Creates the instance; the module is reachable as module until it is closed.
  void make(bool withCallback = true);
  // Creates a plain SEModule_base instead, with no overrides.
  void makeBase();
  void openWith(const std::vector<PinSpec>& list, int32_t count);
  // Runs action as module code inside a host call (OPCODE_12).
  void inHostCall(const std::function<void(TestModule&)>& action);
  // Sends the event from a heap copy of exactly its size, so reading past it is caught.
  void sendEvent(const HostEvent& event);
  void closeModule();
  // Forgets what the host saw so far.
  void clearCalls();

  Journal journal;
  TestModule* module = nullptr;
  std::unique_ptr<standin::Instance> host;
};

} // namespace coretest
