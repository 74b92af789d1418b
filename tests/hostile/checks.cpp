// What must hold after every action: exactly the host calls the model expects, no rule the
// stand-in host noted, the record unchanged but for its process entry, that entry the
// routine the model expects, the routine record, and every buffer sample as the model has it.
#include <cstring>

#include "world_slot.h"

namespace hostile {

std::string World::check(Slot& slot, const std::vector<standin::HostCall>& expected) {
  standin::Instance& host = *slot.host;
  // With fewer than six entries the clock a skipped output would have asked is nobody's
  // business; with all six the calls must come exactly as listed.
  std::vector<standin::HostCall> want = expected;
  std::vector<standin::HostCall> got = host.calls;
  if (slot.bound() < PIN_LIST_SIZE) {
    auto dropClock = [](std::vector<standin::HostCall>& calls) {
      std::vector<standin::HostCall> kept;
      for (const standin::HostCall& c : calls)
        if (c.opcode != HOST_GET_SAMPLE_CLOCK) kept.push_back(c);
      calls.swap(kept);
    };
    dropClock(want);
    dropClock(got);
  }
  if (!(want == got))
    return "host calls differ\nexpected:\n" + standin::describe(want) + "actual:\n" + standin::describe(got);
  if (!host.violations.empty()) {
    std::string text = "stand-in host noted: " + host.violations.front();
    host.violations.clear();
    return text;
  }
  ModuleRecord now = *slot.record();
  const uint32_t entry = wordOf(reinterpret_cast<const void*>(now.processEntry));
  now.processEntry = slot.snapshot.processEntry;
  if (std::memcmp(&now, &slot.snapshot, sizeof now) != 0) return "record words other than processEntry changed";
  std::string failure = learnOrCheckRoutine(slot.routine, entry);
  if (failure.empty() && options_.routineRecordChecks) failure = checkRoutineRecord(slot);
  if (failure.empty()) failure = checkBuffers(slot);
  return failure;
}

// Under Wine the routines' addresses are learned the first time each is expected; no two
// routines may share one.
std::string World::learnOrCheckRoutine(Routine routine, uint32_t word) {
  uint32_t& known = routineWords_[static_cast<size_t>(routine)];
  if (known == 0) {
    for (uint32_t other : routineWords_)
      if (other == word) return std::string("the entry of another routine stands for ") + support::routineName(routine);
    known = word;
  }
  if (word != known)
    return std::string("processEntry ") + hex(word) + " is not " + support::routineName(routine) + " (" + hex(known) +
           ")";
  return "";
}

std::string World::checkRoutineRecord(Slot& slot) {
  standin::Instance& host = *slot.host;
  host.calls.clear();
  const int32_t answer = host.dispatch(OPCODE_GET_PROCESS_ROUTINE_INFO);
  if (!host.calls.empty()) return "opcode 13 called the host";
  if (answer == 0) return "opcode 13 answered null";
  if (infoAddress_ == 0) infoAddress_ = static_cast<uint32_t>(answer);
  if (static_cast<uint32_t>(answer) != infoAddress_) return "opcode 13 answered another address";
  const auto* info = reinterpret_cast<const ProcessRoutineInfo*>(static_cast<uintptr_t>(static_cast<uint32_t>(answer)));
  if (info->format != 1 || info->routineSize != 8 || info->tag != 1002) return "ProcessRoutineInfo fields wrong";
  ModuleRecord* record = slot.record();
  if (info->routine != static_cast<void*>(&record->object->processRoutine))
    return "ProcessRoutineInfo names another member than the object's processRoutine";
  MemberPointerWords words;
  std::memcpy(&words, info->routine, sizeof words);
  if (words.function != wordOf(reinterpret_cast<const void*>(record->processEntry)))
    return "processEntry " + hex(wordOf(reinterpret_cast<const void*>(record->processEntry))) +
           " differs from processRoutine's function word " + hex(words.function);
  if (words.adjustment != 0) return "processRoutine's adjustment is " + std::to_string(words.adjustment);
  return "";
}

std::string World::checkBuffers(Slot& slot) {
  static const char* const names[] = {"buffer 0", "buffer 1", "buffer 2", "buffer 3", "buffer 4"};
  for (int32_t k = 0; k < 5; ++k) {
    std::vector<float>& actual = slot.actual[k];
    std::vector<float>& expected = slot.expected[k];
    if (std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)) == 0) continue;
    for (int32_t i = 0; i < kArena; ++i) {
      const uint32_t want = bitsOf(expected[i]);
      const uint32_t got = bitsOf(actual[i]);
      if (sameSample(want, got)) {
        expected[i] = actual[i]; // another NaN; keep the two in step
        continue;
      }
      const int32_t sample = i - kGuard;
      const char* where = sample < 0 || sample >= kLength ? " (guard)" : "";
      return std::string(names[k]) + " sample " + std::to_string(sample) + where + ": expected " + hex(want) +
             " got " + hex(got);
    }
  }
  return "";
}

std::string World::checkAllRoutineRecords() {
  for (auto& slot : slots_) {
    if (!slot->alive()) continue;
    const std::string failure = checkRoutineRecord(*slot);
    if (!failure.empty()) return "slot " + std::to_string(slot->id) + ": " + failure;
  }
  return "";
}

} // namespace hostile
