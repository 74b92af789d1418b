#include "waveshaper_host.h"

#include "tests/support/reference.h"

#include <cmath>

#include <gtest/gtest.h>

namespace wave {

namespace {

uintptr_t wordOf(ProcessRoutine routine) { return memberPointerWords(routine).function; }

} // namespace

const char* routineName(Routine routine) {
  switch (routine) {
  case Routine::defaultProcess: return "defaultProcess";
  case Routine::zeroDb: return "process0dB";
  case Routine::minus6Db: return "processMinus6dB";
  case Routine::statics: return "processStatic";
  default: return "an unknown routine";
  }
}

Routine installedRoutine(const standin::Instance& host) {
  const uintptr_t entry = reinterpret_cast<uintptr_t>(host.record()->processEntry);
  if (entry == wordOf(static_cast<ProcessRoutine>(&Module::process0dB))) return Routine::zeroDb;
  if (entry == wordOf(static_cast<ProcessRoutine>(&Module::processMinus6dB)))
    return Routine::minus6Db;
  if (entry == wordOf(static_cast<ProcessRoutine>(&Module::processStatic)))
    return Routine::statics;
  if (entry == wordOf(&SEModule_base::defaultProcess)) return Routine::defaultProcess;
  return Routine::unknown;
}

Module& moduleOf(const standin::Instance& host) {
  return *static_cast<Module*>(host.record()->object);
}

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float floatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool sameSample(float actual, float expected) {
  if (std::isnan(expected)) return std::isnan(actual);
  return bitsOf(actual) == bitsOf(expected);
}

OpenedModule::OpenedModule(int32_t bufferLength, int16_t mode, int32_t pinCount)
    : host(standin::factoryOf(standin::ModuleLibrary::linked())) {
  host.pinCount = pinCount;
  host.connectPins(bufferLength, mode);
  host.open();
}

void install(standin::Instance& host, Routine routine, int16_t staticMode) {
  switch (routine) {
  case Routine::zeroDb:
    host.setListValue(PIN_MODE, 0);
    host.sendStatus(PIN_INPUT, STATUS_RUNNING);
    break;
  case Routine::minus6Db:
    host.setListValue(PIN_MODE, 1);
    host.sendStatus(PIN_INPUT, STATUS_RUNNING);
    break;
  case Routine::statics:
    host.setListValue(PIN_MODE, staticMode);
    host.sendStatus(PIN_INPUT, STATUS_STOPPED);
    break;
  default:
    ADD_FAILURE() << "no status change installs " << routineName(routine);
    return;
  }
  EXPECT_EQ(installedRoutine(host), routine) << "while installing " << routineName(routine);
}

void pointOutput(standin::Instance& host, int32_t outputPin, float* buffer) {
  PinProperties properties{};
  ASSERT_TRUE(host.pinProperties(outputPin, &properties));
  std::memcpy(properties.variable, &buffer, sizeof buffer);
}

std::vector<kernels::Path> availablePaths() {
  std::vector<kernels::Path> paths;
  for (kernels::Path path : {kernels::Path::scalar, kernels::Path::sse2, kernels::Path::avx})
    if (kernels::available(path)) paths.push_back(path);
  return paths;
}

PathChoice::PathChoice(kernels::Path path) {
  EXPECT_TRUE(kernels::usePath(path)) << kernels::nameOf(path);
}

PathChoice::~PathChoice() { kernels::useBestPath(); }

Outputs reference(Routine routine, float x, float a, float l) {
  const auto formula = routine == Routine::minus6Db ? reference::Formula::minus6Db : reference::Formula::zeroDb;
  const reference::Pair out = reference::shape(formula, x, a, l);
  return {out.left, out.right};
}

} // namespace wave
