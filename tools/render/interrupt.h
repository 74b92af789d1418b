// Ctrl-C, Ctrl-Break, a closed console and termination signals: each asks the running
// command to stop (requestStop), which then removes its temporary output and exits with
// EXIT_INTERRUPTED.
#pragma once

namespace render {

// Installs the handlers: natively for SIGINT, SIGTERM and SIGHUP (and ignores SIGPIPE, so a
// closed pipe is a failed write); on Windows a console-control handler. Wine hands a Unix
// SIGINT to it as Ctrl-C; SIGTERM and SIGHUP end a Windows process under Wine at once, with
// no event, which is why the temporary output is marked for deletion when it is made.
void catchInterruptions();

#if defined(_WIN32)
// The console-control handler: Ctrl-C and Ctrl-Break ask for the stop and return; closing
// the console, logging off and shutting down end the process once the handler returns, so
// it waits first, for a few seconds at most, until the command has cleaned up.
int __stdcall onConsoleControl(unsigned long event);
#endif

} // namespace render
