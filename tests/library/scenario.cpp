#include "scenario.h"

#include <cstdio>
#include <cstring>

#include "waveshaper/module_pins.h"

namespace scenario {

namespace {

constexpr int32_t kLength = 1100;
constexpr char kTag[8] = {'O', 'M', 'B', 'R', 'N', 'A', 'T', '1'};

// Wide ranges and the awkward values: signed zeros, denormals, poles, infinities and a
// NaN with a payload, so that any difference between the builds has a chance to show.
float sample(reference::Random& random, int32_t pin) {
  static const float specials[] = {0.0f,  -0.0f, 1.0f,     -1.0f,     0.5f,
                                   1e-40f, -2e-42f, 1e30f, -1e-30f, 3.4e38f};
  const int32_t pick = random.range(0, 30);
  if (pick < 10) return specials[pick];
  if (pick == 10) return support::floatOf(0x7FC12345u);
  if (pick == 11) return support::floatOf(pin == PIN_LEVEL ? 0xFF800000u : 0x7F800000u);
  switch (pin) {
  case PIN_INPUT: return random.uniform(-4.0f, 4.0f);
  case PIN_AMOUNT: return random.uniform(-3.0f, 3.0f);
  default: return random.uniform(-20.0f, 20.0f);
  }
}

void blocks(standin::Instance& host, reference::Random& random, reference::Formula formula,
            Rendering* out) {
  for (int b = 0; b < 6; ++b) {
    for (int32_t pin : {PIN_INPUT, PIN_AMOUNT, PIN_LEVEL})
      for (float& v : host.buffer(pin)) v = sample(random, pin);
    const int32_t start = random.range(0, 50);
    const int32_t count = random.range(1, 1000);
    host.process(start, count);
    for (int32_t i = start; i < start + count; ++i) {
      out->input.push_back(host.buffer(PIN_INPUT)[i]);
      out->amount.push_back(host.buffer(PIN_AMOUNT)[i]);
      out->level.push_back(host.buffer(PIN_LEVEL)[i]);
      out->formula.push_back(formula);
      out->left.push_back(support::bitsOf(host.buffer(PIN_OUT_LEFT)[i]));
      out->right.push_back(support::bitsOf(host.buffer(PIN_OUT_RIGHT)[i]));
    }
  }
}

} // namespace

Rendering render(const standin::ModuleFactory& factory) {
  Rendering out;
  reference::Random random(20240601);
  standin::Instance host(factory);
  if (!host.alive()) {
    out.violations.push_back("the factory made no instance");
    return out;
  }
  host.setSampleRate(44100.0f);
  host.setBlockSize(300);
  host.open();
  host.connectPins(kLength, MODE_MINUS_6DB);
  blocks(host, random, reference::Formula::zeroDb, &out); // open installs 0dB
  host.sendStatus(PIN_INPUT, STATUS_RUNNING);                 // Mode "-6dB" selected
  blocks(host, random, reference::Formula::minus6Db, &out);
  host.sendStatus(PIN_INPUT, STATUS_STOPPED);                 // static: 0dB, then sleep
  blocks(host, random, reference::Formula::zeroDb, &out);
  host.close();
  out.violations = host.violations;
  return out;
}

bool write(const std::string& path, const Rendering& r) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t count = static_cast<uint32_t>(r.left.size());
  bool ok = std::fwrite(kTag, sizeof kTag, 1, f) == 1 && std::fwrite(&count, 4, 1, f) == 1;
  for (uint32_t i = 0; ok && i < count; ++i) {
    const uint32_t pair[2] = {r.left[i], r.right[i]};
    ok = std::fwrite(pair, sizeof pair, 1, f) == 1;
  }
  return std::fclose(f) == 0 && ok;
}

bool read(const std::string& path, std::vector<uint32_t>* left, std::vector<uint32_t>* right,
          std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = "absent";
    return false;
  }
  char tag[8];
  uint32_t count = 0;
  bool ok = std::fread(tag, sizeof tag, 1, f) == 1 && std::memcmp(tag, kTag, sizeof tag) == 0 &&
            std::fread(&count, 4, 1, f) == 1 && count < (1u << 24);
  left->clear();
  right->clear();
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint32_t pair[2];
    ok = std::fread(pair, sizeof pair, 1, f) == 1;
    left->push_back(pair[0]);
    right->push_back(pair[1]);
  }
  std::fclose(f);
  if (!ok) *error = "not a file of native outputs, or cut short";
  return ok;
}

} // namespace scenario
