#include "interrupt.h"

#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "command.h"

namespace render {

namespace {
// Windows gives a handler of a closing console 5 seconds before it ends the process.
[[maybe_unused]] constexpr unsigned CLEANUP_WAIT_MS = 4000; // used on Windows only

#if !defined(_WIN32)
void onSignal(int) { requestStop(); }
#endif
} // namespace

#if defined(_WIN32)
int __stdcall onConsoleControl(unsigned long event) {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
    requestStop();
    return TRUE;
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    requestStop();
    awaitStopped(CLEANUP_WAIT_MS);
    return TRUE;
  default:
    return FALSE;
  }
}
#endif

void catchInterruptions() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(reinterpret_cast<PHANDLER_ROUTINE>(onConsoleControl), TRUE);
#else
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no restart: a blocked read returns, and the loop sees the request
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace render
