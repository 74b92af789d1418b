// ombrelune-render: renders a WAV file through the module library, driving it as a host does.
#include <csignal>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "command.h"
#include "tools/common/files.h"

namespace {

#if defined(_WIN32)
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    render::requestStop();
    return TRUE;
  }
  return FALSE;
}
#else
void onSignal(int) { render::requestStop(); }
#endif

// Ctrl-C and termination stop the render at the next block, which then removes its
// partial output and exits with EXIT_INTERRUPTED.
void catchInterruptions() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no restart: a blocked read returns, and the loop sees the request
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A closed pipe on standard output is a failed write, reported as such.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace

int main(int argc, char** argv) {
  catchInterruptions();
  files::useUtf8Console();
  const std::vector<std::string> args = files::arguments(argc, argv);
  return render::commandMain(args, std::cout, std::cerr, files::isTerminal(stderr));
}
