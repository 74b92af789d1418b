// ombrelune-render: renders a WAV file through the module library, driving it as a host does.
#include <iostream>

#include "command.h"
#include "interrupt.h"
#include "tools/common/files.h"

int main(int argc, char** argv) {
  render::catchInterruptions();
  files::useUtf8Console();
  const std::vector<std::string> args = files::arguments(argc, argv);
  return render::commandMain(args, std::cout, std::cerr, files::isTerminal(stderr));
}
