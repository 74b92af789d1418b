#include "waveshaper_host.h"

#include "tests/support/reference.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace wave {

namespace {

uintptr_t wordOf(ProcessRoutine routine) { return memberPointerWords(routine).function; }

} // namespace

Routine installedRoutine(const standin::Instance& host) {
  const uintptr_t entry = reinterpret_cast<uintptr_t>(host.record()->processEntry);
  if (entry == wordOf(static_cast<ProcessRoutine>(&Module::process0dB))) return Routine::process0dB;
  if (entry == wordOf(static_cast<ProcessRoutine>(&Module::processMinus6dB)))
    return Routine::processMinus6dB;
  if (entry == wordOf(static_cast<ProcessRoutine>(&Module::processStatic)))
    return Routine::processStatic;
  if (entry == wordOf(&SEModule_base::defaultProcess)) return Routine::defaultProcess;
  return Routine::unknown;
}

Module& moduleOf(const standin::Instance& host) {
  return *static_cast<Module*>(host.record()->object);
}

OpenedModule::OpenedModule(int32_t bufferLength, int16_t mode, int32_t pinCount)
    : host(standin::factoryOf(standin::ModuleLibrary::linked())) {
  host.pinCount = pinCount;
  host.connectPins(bufferLength, mode);
  host.open();
}

void install(standin::Instance& host, Routine routine, int16_t staticMode) {
  for (const support::RoutineCase& c : support::kRoutines) {
    if (c.routine != routine) continue;
    host.setListValue(PIN_MODE, routine == Routine::processStatic ? staticMode : int16_t{c.mode});
    host.sendStatus(PIN_INPUT, c.inputStatus);
    EXPECT_EQ(installedRoutine(host), routine) << "while installing " << routineName(routine);
    return;
  }
  ADD_FAILURE() << "no status change installs " << routineName(routine);
}

void pointOutput(standin::Instance& host, int32_t outputPin, float* buffer) {
  PinProperties properties{};
  ASSERT_TRUE(host.pinProperties(outputPin, &properties));
  std::memcpy(properties.variable, &buffer, sizeof buffer);
}

std::vector<kernels::Path> availablePaths() {
  std::vector<kernels::Path> paths;
  for (kernels::Path path : kernels::everyPath) {
    if (kernels::available(path)) {
      paths.push_back(path);
    } else {
      std::printf("[  SKIPPED ] the %s path: this CPU lacks it\n", kernels::nameOf(path));
    }
  }
  return paths;
}

PathChoice::PathChoice(kernels::Path path) {
  EXPECT_TRUE(kernels::usePath(path)) << kernels::nameOf(path);
}

PathChoice::~PathChoice() { kernels::useBestPath(); }

Outputs reference(Routine routine, float x, float a, float l) {
  const reference::Pair out = reference::shape(support::formulaOf(routine), x, a, l);
  return {out.left, out.right};
}

} // namespace wave
