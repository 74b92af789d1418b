// Shared pieces of the waveshaper tests: an opened instance in the stand-in host, which
// block routine its record holds, how to get each routine installed the way a host would,
// and a plain one-sample reference of the curve in double.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/se_module_base.h"
#include "tests/support/routines.h"
#include "tests/support/samples.h"
#include "tools/standin_host/standin_host.h"
#include "waveshaper/kernels.h"
#include "waveshaper/module.h"

namespace wave {

using support::Routine;
using support::routineName;

// The routine whose address the record's processEntry holds.
Routine installedRoutine(const standin::Instance& host);

// The object behind the record, for the few checks a host cannot make (field addresses,
// the countdown).
Module& moduleOf(const standin::Instance& host);

// A waveshaper instance made by the module linked into the test, its pins connected to
// host buffers of bufferLength samples and opened.
struct OpenedModule {
  explicit OpenedModule(int32_t bufferLength = 64, int16_t mode = MODE_0DB,
                        int32_t pinCount = PIN_LIST_SIZE);

  standin::Instance host;
};

// Gets routine installed through status events, as a host would (support::kRoutines), with
// staticMode selected for processStatic.
void install(standin::Instance& host, Routine routine, int16_t staticMode = MODE_MINUS_6DB);

// Writes the address of buffer into an output pin's variable, so that the module writes
// there; how a host processes in place.
void pointOutput(standin::Instance& host, int32_t outputPin, float* buffer);

// The kernel paths this CPU can run. A test that loops over them runs each in turn behind
// the module's routines; the choice lasts while the PathChoice does, then the CPU's best
// path is back.
std::vector<kernels::Path> availablePaths();
class PathChoice {
public:
  explicit PathChoice(kernels::Path path);
  ~PathChoice();
  PathChoice(const PathChoice&) = delete;
  PathChoice& operator=(const PathChoice&) = delete;
};

// Both outputs of one index, evaluated step by step in double and rounded once.
struct Outputs {
  float left;
  float right;
};
Outputs reference(Routine routine, float x, float a, float l);

} // namespace wave
