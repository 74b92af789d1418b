// Renders raw little-endian float files through the VST3 or the CLAP plugin with the test
// hosts, built for every machine the plugins ship for, so that a test compares their bits:
//   ombrelune-plugin-run vst3|clap PLUGIN --input F [--changes F] [--blocks N,N,...]
//     [--rate R] [--float-values] --out-left F --out-right F [--latency F]
// The changes file holds one change a line, "SAMPLE ID VALUE", in the values a user sees
// (tests/plugins/schedule.h); --float-values hands VST3 its normalized values through a float.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "clap_host.h"
#include "support/raw_floats.h"
#include "vst3_host.h"

namespace {

std::vector<plugintest::Change> readChanges(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<plugintest::Change> changes;
  size_t at;
  uint32_t id;
  double value;
  while (file >> at >> id >> value) changes.push_back({at, id, value});
  if (!file.eof()) throw std::runtime_error(path + ": not SAMPLE ID VALUE lines");
  return changes;
}

std::vector<uint32_t> readBlocks(const std::string& text) {
  std::vector<uint32_t> blocks;
  std::stringstream s(text);
  for (std::string item; std::getline(s, item, ',');) blocks.push_back(static_cast<uint32_t>(std::stoul(item)));
  return blocks;
}

} // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 3) throw std::runtime_error("usage: ombrelune-plugin-run vst3|clap PLUGIN --input F ... --out-left F --out-right F");
    const std::string format = argv[1];
    const std::string plugin = argv[2];
    plugintest::Schedule schedule;
    std::string outLeft, outRight, latency;
    bool asFloat = false;
    for (int i = 3; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--float-values") {
        asFloat = true;
        continue;
      }
      if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
      const std::string value = argv[++i];
      if (option == "--input") schedule.input = rawfloats::read(value);
      else if (option == "--changes") schedule.changes = readChanges(value);
      else if (option == "--blocks") schedule.blocks = readBlocks(value);
      else if (option == "--rate") schedule.rate = std::stod(value);
      else if (option == "--out-left") outLeft = value;
      else if (option == "--out-right") outRight = value;
      else if (option == "--latency") latency = value;
      else throw std::runtime_error("unknown option " + option);
    }
    if (outLeft.empty() || outRight.empty()) throw std::runtime_error("--out-left and --out-right are needed");
    plugintest::Rendered r;
    if (format == "clap") {
      plugintest::ClapHost host(plugin);
      r = host.render(schedule);
    } else if (format == "vst3") {
      plugintest::Vst3Host host(plugin);
      r = host.render(schedule, asFloat);
    } else {
      throw std::runtime_error("no format " + format);
    }
    rawfloats::write(outLeft, r.left);
    rawfloats::write(outRight, r.right);
    if (!latency.empty()) {
      std::ofstream file(latency);
      for (int32_t l : r.latency) file << l << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ombrelune-plugin-run: %s\n", e.what());
    return 1;
  }
}
