// The core entered with each stack alignment a 32-bit Windows host may give: 4-byte aligned
// callers leave the stack at any multiple of 4 when they call in.
#include <gtest/gtest.h>

#include "test_module.h"

namespace coretest {
namespace {

#if defined(_WIN32)
using StackAlignment = CoreTest;

// Puts the alignment back to a 16-byte aligned caller's, whatever the test did.
struct Misaligned {
  explicit Misaligned(int bytes) { standin::setCallMisalignment(bytes); }
  ~Misaligned() { standin::setCallMisalignment(12); }
};

TEST_F(StackAlignment, CoreWorksAtEveryAlignment) {
  for (int bytes : {4, 8, 12, 0}) {
    SCOPED_TRACE("stack at " + std::to_string(bytes) + " modulo 16");
    host.reset();
    journal.entries.clear();
    Misaligned misaligned(bytes);
    make();
    openWith({{DATATYPE_LIST, 0, 0}, {DATATYPE_AUDIO, PIN_FLAG_REPEATABLE}}, 4);
    EXPECT_EQ(module->pinQueries, (std::vector<int32_t>{0, 1, 2, 1}));
    ASSERT_EQ(module->pinCount(), 4);
    for (int32_t i = 1; i < 4; ++i) EXPECT_NE(module->getPin(i), nullptr) << i;

    host->dispatch(OPCODE_SET_SAMPLE_RATE, 0, 3, nullptr, 48000.0f);
    host->dispatch(OPCODE_8, 2);
    host->sendStatus(3, STATUS_ONE_SHOT);
    HostEvent event{};
    event.type = EVENT_TYPE_2;
    event.timeStamp = 12;
    event.value = -4;
    event.value16 = -1;
    sendEvent(event);
    event = HostEvent{};
    event.type = EVENT_CALL_MEMBER;
    event.indexOrWord = wordOf(&TestModule::markA);
    sendEvent(event);
    inHostCall([](TestModule& m) { m.setProcessRoutine(recordBlockRoutine()); });
    host->process(2, 3);
    const auto* info = reinterpret_cast<const ProcessRoutineInfo*>(
        static_cast<uintptr_t>(host->dispatch(OPCODE_GET_PROCESS_ROUTINE_INFO)));
    EXPECT_EQ(info->routine, &module->processRoutine);
    EXPECT_EQ(module->getSampleRate(), 48000.0f);
    EXPECT_EQ(host->routineChanges, 1);
    EXPECT_EQ(host->close(), 1);
    module = nullptr;
    EXPECT_EQ(journal.entries,
              (std::vector<std::string>{"open", "setSampleRate(48000)", "onOpcode8",
                                        "onOpcode8Index(2)", "onPinStatusChange(3, 1)",
                                        "onEventType2(12, -4, -1)", "markA", "recordBlock(2, 3)",
                                        "close", "destroyed"}));
    EXPECT_TRUE(host->violations.empty()) << ::testing::PrintToString(host->violations);
  }
}
#endif

} // namespace
} // namespace coretest
