/*
 * Connects the waveshaping kernels to a host that drives a module through pins and block routines.
 * The pin list hands the host the addresses of the member variables, and the block routines later
 * read their buffers through those. A status change passes the Input's state on to both outputs
 * and picks the next block routine. Each routine turns the host's start and count into a stretch
 * and runs the kernels under a floating-point guard. While the Input is not running, a countdown
 * ends in a request to sleep.
 */
#include "module.h"

#include <climits>

#include "fp_environment.h"
#include "kernels.h"

Module::Module(HostCallback callback, void* hostHandle) : SEModule_base(callback, hostHandle) {
  // The kernels' path is chosen (and timed) here, on opening, not in the first block.
  kernels::currentPath();
}

Module::~Module() = default;

// A negative index becomes a large unsigned value in the switch, so it ends in the default case
// like an index past the last pin.
bool Module::getPinProperties(int32_t index, PinProperties* p) {
  switch (static_cast<uint32_t>(index)) {
  case PIN_MODE:
    p->variable = &mode;
    p->direction = DIRECTION_INPUT;
    p->datatype = DATATYPE_LIST;
    p->name = "Mode";
    p->defaultValue = "1";
    p->datatypeExtra = "0dB,-6dB";
    return true;
  case PIN_INPUT:
    p->variable = &inputBuffer;
    p->direction = DIRECTION_INPUT;
    p->datatype = DATATYPE_AUDIO;
    p->name = "Input";
    p->defaultValue = "0";
    return true;
  case PIN_AMOUNT:
    p->variable = &amountBuffer;
    p->direction = DIRECTION_INPUT;
    p->datatype = DATATYPE_AUDIO;
    p->name = "Amount";
    p->defaultValue = "0";
    p->datatypeExtra = "9.99,-9.99,9.99,-9.99";
    return true;
  case PIN_LEVEL:
    p->variable = &levelBuffer;
    p->direction = DIRECTION_INPUT;
    p->datatype = DATATYPE_AUDIO;
    p->name = "Level";
    p->defaultValue = "10";
    return true;
  case PIN_OUT_LEFT:
    p->variable = &outLeftBuffer;
    p->direction = DIRECTION_OUTPUT;
    p->datatype = DATATYPE_AUDIO;
    p->name = "OutLeft";
    return true;
  case PIN_OUT_RIGHT:
    p->variable = &outRightBuffer;
    p->direction = DIRECTION_OUTPUT;
    p->datatype = DATATYPE_AUDIO;
    p->name = "OutRight";
    return true;
  default:
    return false;
  }
}

// Installs a routine at once, so one is in place before the first status change picks another.
void Module::open() {
  SEModule_base::open();
  setProcessRoutine(static_cast<ProcessRoutine>(&Module::process0dB));
}

void Module::onPinStatusChange(SEPin*) {
  // Only the Input's status decides, whichever pin changed. Without an Input entry (the
  // host counted too few pins) there is nothing to decide from.
  SEPin* input = getPin(PIN_INPUT);
  if (input == nullptr) return;

  PinStatus reported = input->status;
  // Taken before reported may be changed below: a silent stopped Input reports one-shot yet still
  // takes the static branch.
  const bool running = reported >= STATUS_RUNNING;
  // +0.0 and -0.0 count as silence; tested on the bits so no floating-point state matters.
  if (!running && (input->currentSampleBits() & 0x7FFFFFFFu) == 0) reported = STATUS_ONE_SHOT;

  // Each output is told with a clock fetched for it; a missing entry is skipped.
  static const int32_t outputs[] = {PIN_OUT_LEFT, PIN_OUT_RIGHT};
  for (int32_t output : outputs) {
    if (SEPin* pin = getPin(output)) pin->sendStatus(getSampleClock(), reported);
  }

  if (!running) {
    staticSamplesLeft = getBlockSize();
    setProcessRoutine(static_cast<ProcessRoutine>(&Module::processStatic));
  } else if (mode == MODE_0DB) {
    setProcessRoutine(static_cast<ProcessRoutine>(&Module::process0dB));
  } else if (mode == MODE_MINUS_6DB) {
    setProcessRoutine(static_cast<ProcessRoutine>(&Module::processMinus6dB));
  }
}

namespace {

// Moves all five pointers on by start, as the kernels index from zero: start 32 with count 64
// covers samples 32 to 95.
kernels::Stretch stretchOf(const Module& m, int32_t start, int32_t count) {
  return {m.inputBuffer + start, m.amountBuffer + start, m.levelBuffer + start,
          m.outLeftBuffer + start, m.outRightBuffer + start, count};
}

} // namespace

void SE_CALL Module::process0dB(int32_t start, int32_t count) {
  if (count <= 0) return;
  FloatingPointGuard guard;
  kernels::shape(kernels::Formula::zeroDb, stretchOf(*this, start, count));
}

void SE_CALL Module::processMinus6dB(int32_t start, int32_t count) {
  if (count <= 0) return;
  FloatingPointGuard guard;
  kernels::shape(kernels::Formula::minus6Db, stretchOf(*this, start, count));
}

void SE_CALL Module::processStatic(int32_t start, int32_t count) {
  if (count > 0) {
    FloatingPointGuard guard;
    kernels::shape(kernels::Formula::zeroDb, stretchOf(*this, start, count));
  }
  // With 96 left, calls of 64 and 32 samples leave 32, then 0, and the second asks to sleep. Later
  // calls go below zero and ask again until a status change resets the count.
  staticSamplesLeft = countDown(staticSamplesLeft, count);
  if (staticSamplesLeft <= 0) callHost(HOST_SLEEP, 0, 0, nullptr, 0.0f);
}

int32_t countDown(int32_t remaining, int32_t count) {
  // The 64-bit difference cannot overflow. INT32_MIN less 1 stays at INT32_MIN instead of wrapping
  // to a positive count, which would stop the sleep requests.
  const int64_t next = static_cast<int64_t>(remaining) - count;
  if (next < INT32_MIN) return INT32_MIN;
  if (next > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(next);
}
