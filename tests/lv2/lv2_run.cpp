// Renders raw little-endian float files through the plugin with the test host, for the
// comparisons with the module library under Wine (against_library.py):
//   ombrelune-lv2-run BUNDLE --input F [--amount-cv F] [--level-cv F] [--amount A]
//     [--level L] [--mode M] [--blocks N,N,...] [--sharing none|input-left|input-right|cv]
//     --out-left F --out-right F
// or, for the DAW form, its controls by symbol at the host's rate (default 48000):
//   ombrelune-lv2-run BUNDLE --input F --control SYMBOL=VALUE ... [--rate R] [--blocks ...]
//     --out-left F --out-right F
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lv2_host.h"
#include "support/raw_floats.h"

namespace {

float number(const std::string& text) {
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw std::runtime_error("not a number: " + text);
  return v;
}

} // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw std::runtime_error("usage: ombrelune-lv2-run BUNDLE --input F ... --out-left F --out-right F");
    lv2host::Job job;
    lv2host::ControlJob controlJob; // the DAW form's, when a --control is given
    double rate = 48000.0;
    std::string outLeft, outRight;
    for (int i = 2; i < argc; i += 2) {
      const std::string option = argv[i];
      if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
      const std::string value = argv[i + 1];
      if (option == "--input") job.input = rawfloats::read(value);
      else if (option == "--amount-cv") job.amountCv = rawfloats::read(value);
      else if (option == "--level-cv") job.levelCv = rawfloats::read(value);
      else if (option == "--amount") job.amount = number(value);
      else if (option == "--level") job.level = number(value);
      else if (option == "--mode") job.mode = number(value);
      else if (option == "--rate") rate = number(value);
      else if (option == "--control") {
        const size_t equals = value.find('=');
        if (equals == std::string::npos) throw std::runtime_error("--control needs SYMBOL=VALUE, not " + value);
        controlJob.controls.emplace_back(value.substr(0, equals), number(value.substr(equals + 1)));
      } else if (option == "--out-left") outLeft = value;
      else if (option == "--out-right") outRight = value;
      else if (option == "--blocks") {
        job.blocks.clear();
        std::stringstream list(value);
        for (std::string item; std::getline(list, item, ',');) job.blocks.push_back(static_cast<uint32_t>(std::stoul(item)));
      } else if (option == "--sharing") {
        if (value == "none") job.sharing = lv2host::Sharing::none;
        else if (value == "input-left") job.sharing = lv2host::Sharing::inputIsOutLeft;
        else if (value == "input-right") job.sharing = lv2host::Sharing::inputIsOutRight;
        else if (value == "cv") job.sharing = lv2host::Sharing::cvIsOutputs;
        else throw std::runtime_error("unknown sharing " + value);
      } else {
        throw std::runtime_error("unknown option " + option);
      }
    }
    for (const std::vector<float>* cv : {&job.amountCv, &job.levelCv})
      if (!cv->empty() && cv->size() != job.input.size()) throw std::runtime_error("a CV file is not as long as the input");
    if (outLeft.empty() || outRight.empty()) throw std::runtime_error("--out-left and --out-right are needed");
    const bool daw = !controlJob.controls.empty();
    lv2host::Host host(argv[1], daw ? lv2host::dawFormUri : lv2host::cvFormUri, rate);
    controlJob.input = job.input;
    controlJob.blocks = job.blocks;
    const lv2host::Outputs out = daw ? host.render(controlJob) : host.render(job);
    rawfloats::write(outLeft, out.left);
    rawfloats::write(outRight, out.right);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ombrelune-lv2-run: %s\n", e.what());
    return 1;
  }
}
