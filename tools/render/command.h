// The ombrelune-render command line. Kept apart from main so that tests run it in-process.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace render {

// Runs the command with args (without the program's name). Messages, progress and the
// summary go to err, the usage text to out. Returns the exit status: 0 on success, 1 when
// a file or the library fails, 2 on a bad command line. A failed run leaves no output file.
int commandMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace render
