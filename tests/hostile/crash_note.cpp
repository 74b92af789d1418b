// If a sequence kills the program, the seed and step it was at are printed on the way out,
// so the death can be replayed with OMBRELUNE_FUZZ_REPLAY.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "world.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace hostile {

namespace {

thread_local uint32_t crashSeed = 0;
thread_local int32_t crashStep = 0;

void printNote() {
  if (crashStep == 0) return;
  char text[160];
  const int n = std::snprintf(text, sizeof text,
                              "\nhostile sequence died: seed %u at action %d; replay with OMBRELUNE_FUZZ_REPLAY=%u:%d\n",
                              static_cast<unsigned>(crashSeed), static_cast<int>(crashStep),
                              static_cast<unsigned>(crashSeed), static_cast<int>(crashStep));
#if defined(_WIN32)
  std::fwrite(text, 1, n > 0 ? static_cast<size_t>(n) : 0, stderr);
  std::fflush(stderr);
#else
  if (n > 0 && write(2, text, static_cast<size_t>(n)) < 0) return;
#endif
}

#if defined(_WIN32)
LONG WINAPI onUnhandled(EXCEPTION_POINTERS*) {
  printNote();
  return EXCEPTION_CONTINUE_SEARCH;
}
#elif !defined(__SANITIZE_ADDRESS__)
void onSignal(int signal) {
  printNote();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
#endif

} // namespace

void setCrashContext(uint32_t seed, int32_t step) {
  crashSeed = seed;
  crashStep = step;
}

void installCrashNote() {
  static bool installed = false;
  if (installed) return;
  installed = true;
#if defined(_WIN32)
  SetUnhandledExceptionFilter(&onUnhandled);
#elif defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(&printNote);
#else
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, &onSignal);
#endif
}

} // namespace hostile
