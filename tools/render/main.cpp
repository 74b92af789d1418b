// ombrelune-render: renders a WAV file through the module library, driving it as a host does.
#include <iostream>

#include "command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return render::commandMain(args, std::cout, std::cerr);
}
