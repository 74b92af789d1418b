// The module's block routines, by the module's own names, and how a host gets each of its
// three installed: the Mode entry it selects, then the Input status it sends.
#pragma once
#include <cstdint>

#include "host/pins.h"
#include "tests/support/reference.h"
#include "waveshaper/module_pins.h"

namespace support {

// defaultProcess is the base's, installed until open; unknown is any other entry.
enum class Routine { defaultProcess, process0dB, processMinus6dB, processStatic, unknown };

struct RoutineCase {
  Routine routine;
  const char* name;           // the module's own name, for messages and test names
  ModeEntry mode;             // the Mode entry the host selects first
  PinStatus inputStatus;      // then the Input status it sends
  reference::Formula formula; // what the outputs follow
  bool sleeps;                // counts down, then asks the host to sleep
};

// processStatic is installed with -6dB selected, which it must not follow.
inline constexpr RoutineCase kRoutines[] = {
    {Routine::process0dB, "process0dB", MODE_0DB, STATUS_RUNNING, reference::Formula::zeroDb, false},
    {Routine::processMinus6dB, "processMinus6dB", MODE_MINUS_6DB, STATUS_RUNNING,
     reference::Formula::minus6Db, false},
    {Routine::processStatic, "processStatic", MODE_MINUS_6DB, STATUS_STOPPED,
     reference::Formula::zeroDb, true},
};

inline const char* routineName(Routine routine) {
  if (routine == Routine::defaultProcess) return "defaultProcess";
  for (const RoutineCase& c : kRoutines)
    if (c.routine == routine) return c.name;
  return "an unknown routine";
}

// The formula a routine's outputs follow; the base's default routine writes none.
inline reference::Formula formulaOf(Routine routine) {
  return routine == Routine::processMinus6dB ? reference::Formula::minus6Db
                                             : reference::Formula::zeroDb;
}

} // namespace support
