// The ombrelune-render command line. Kept apart from main so that tests run it in-process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace render {

// Exit statuses, as --help and the README give them.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;      // a file, the library or a write failed
constexpr int EXIT_USAGE = 2;       // a bad command line
constexpr int EXIT_INTERRUPTED = 130; // Ctrl-C or a termination signal

// Runs the command with args (UTF-8, without the program's name). Help and version text go
// to out; messages, progress and the summary to err, progress only when errIsTerminal.
// WAV data for "-" goes through the process's standard input and output. A failed or
// interrupted run leaves no output file.
int commandMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool errIsTerminal = false);

// Asks a running command to stop at the next block and clean up; safe to call from a
// signal or console-control handler.
void requestStop();
// Waits until no command runs (it has cleaned up and returned), up to milliseconds; true if
// none does by then. For a handler whose process ends when it returns.
bool awaitStopped(unsigned milliseconds);

// The summary's peak scan over count samples: the bits of the largest finite magnitude, and
// the NaN and infinite samples added to nan and infinite. x86 builds scan with vector code
// unless portable is set; other processors always run the portable loop. For the tests,
// which hold the two to the same answers.
uint32_t scanPeak(const float* samples, size_t count, bool portable, uint64_t* nan, uint64_t* infinite);

} // namespace render
