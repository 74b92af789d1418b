// Runs both plugin forms of a built bundle through a table of settings and writes every
// output sample, for comparing builds for different processors bit for bit
// (tests/cross/cross_test.py). It is its own small host, on the LV2 C interface alone, so it
// builds for any target without lilv:
//   plugin-table PLUGIN.so OUT.raw [--fp-control HEX]
// OUT.raw holds, case after case, out_left then out_right as little-endian floats; standard
// output lists each case's name and sample count. With --fp-control the floating-point control
// register (MXCSR on x86, FPCR on AArch64) holds HEX around every run, as a host may leave it;
// a run that does not give it back is an error.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <lv2/core/lv2.h>

namespace {

constexpr double RATE = 48000.0;
constexpr const char* CV_URI = "https://ombrelune.example.org/plugins/arc2";
constexpr const char* DAW_URI = "https://ombrelune.example.org/plugins/arc2-daw";

enum CvPort : uint32_t { CV_INPUT, CV_LEFT, CV_RIGHT, CV_AMOUNT, CV_LEVEL, CV_MODE, CV_AMOUNT_CV, CV_LEVEL_CV };
enum DawPort : uint32_t {
  DAW_INPUT, DAW_LEFT, DAW_RIGHT, DAW_AMOUNT, DAW_GAIN, DAW_INVERT, DAW_MODE, DAW_ENABLED, DAW_OVERSAMPLING,
  DAW_LATENCY, DAW_PORTS
};

uint64_t control() {
#if defined(__x86_64__)
  return _mm_getcsr();
#elif defined(__aarch64__)
  uint64_t v;
  __asm__ volatile("mrs %0, fpcr" : "=r"(v));
  return v;
#else
  return 0;
#endif
}

// The control bits alone: MXCSR's sticky flags may rise in a run (FPCR holds none).
uint64_t controlBits(uint64_t v) {
#if defined(__x86_64__)
  return v & ~uint64_t{0x3F};
#else
  return v;
#endif
}

void setControl(uint64_t v) {
#if defined(__x86_64__)
  _mm_setcsr(static_cast<unsigned>(v));
#elif defined(__aarch64__)
  __asm__ volatile("msr fpcr, %0" : : "r"(v));
#else
  (void)v;
#endif
}

float floatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Deterministic noise in [-1, 1).
struct Noise {
  uint32_t state = 2024;
  float next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state) / 2147483648.0);
  }
};

enum class Signal { sweep, noise, hostile };

// A sweep up the spectrum, loud noise past full scale, or the inputs hosts must survive:
// NaNs, infinities, denormals, signed zeros and huge values among noise.
std::vector<float> signal(Signal kind, size_t n) {
  std::vector<float> v(n);
  Noise noise;
  const float hostile[] = {floatOf(0x7FC00000u), floatOf(0xFF800000u), floatOf(0x7F800000u), floatOf(0x00000001u),
                           floatOf(0x807FFFFFu), -0.0f, 3e38f, -1e30f, 1.0f, -1.0f, floatOf(0xFFFFFFFFu)};
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / RATE;
    switch (kind) {
    case Signal::sweep: v[i] = static_cast<float>(0.9 * std::sin(2 * M_PI * (50.0 * t + 9000.0 * t * t))); break;
    case Signal::noise: v[i] = 1.3f * noise.next(); break;
    case Signal::hostile: v[i] = i % 37 < 11 ? hostile[i % 37] : noise.next(); break;
    }
  }
  return v;
}

// A control's new value from sample `at` on; the run is cut there.
struct Change {
  size_t at;
  uint32_t port;
  float value;
};

struct Case {
  std::string name;
  bool daw;
  Signal input;
  std::vector<std::pair<uint32_t, float>> controls;
  std::vector<Change> changes;
  bool cvSignals = false; // the CV form's amount_cv and level_cv get glides
  std::vector<uint32_t> blocks{512};
};

const size_t LENGTH = 6000;

std::vector<Case> table() {
  std::vector<Case> cases = {
      {"cv 0dB sweep", false, Signal::sweep, {{CV_AMOUNT, 0.5f}}, {}},
      {"cv -6dB noise", false, Signal::noise, {{CV_AMOUNT, -0.7f}, {CV_LEVEL, 2.0f}, {CV_MODE, 1}}, {}},
      {"cv glides on both CV inputs", false, Signal::sweep, {{CV_AMOUNT, 0.2f}}, {}, true, {1, 7, 300, 64, 1000}},
      {"cv hostile input", false, Signal::hostile, {{CV_AMOUNT, 0.9f}, {CV_LEVEL, -3.0f}}, {}, true},
      {"cv Amount and Mode changed", false, Signal::noise, {{CV_AMOUNT, 0.0f}},
       {{1500, CV_AMOUNT, 0.95f}, {3000, CV_MODE, 1}, {4500, CV_AMOUNT, -0.99f}}},
  };
  for (float factor : {1.0f, 2.0f, 4.0f, 8.0f}) {
    const auto named = [&](const char* what) { return "daw " + std::to_string(static_cast<int>(factor)) + "x " + what; };
    const std::pair<uint32_t, float> over{DAW_OVERSAMPLING, factor};
    cases.push_back({named("steady"), true, Signal::sweep, {over, {DAW_AMOUNT, 0.6f}, {DAW_GAIN, -3.0f}}, {}});
    cases.push_back({named("glides"), true, Signal::noise, {over, {DAW_AMOUNT, -0.3f}},
                     {{1000, DAW_AMOUNT, 0.9f}, {1003, DAW_GAIN, -20.0f}, {2500, DAW_GAIN, 6.0f}, {4000, DAW_AMOUNT, -0.99f}},
                     false, {1, 33, 256, 4096}});
    cases.push_back({named("crossfades"), true, Signal::sweep, {over, {DAW_AMOUNT, 0.4f}},
                     {{1200, DAW_MODE, 1}, {2400, DAW_INVERT, 1}, {3600, DAW_ENABLED, 0}, {4800, DAW_ENABLED, 1}}});
    cases.push_back({named("hostile input"), true, Signal::hostile, {over, {DAW_AMOUNT, 0.8f}, {DAW_GAIN, 12.0f}}, {}});
  }
  cases.push_back({"daw oversampling changed", true, Signal::sweep, {{DAW_AMOUNT, 0.5f}},
                   {{1000, DAW_OVERSAMPLING, 2}, {2500, DAW_OVERSAMPLING, 8}, {4000, DAW_OVERSAMPLING, 1}}});
  return cases;
}

const LV2_Descriptor* find(void* library, const char* uri) {
  auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
  if (entry == nullptr) return nullptr;
  for (uint32_t i = 0;; ++i) {
    const LV2_Descriptor* d = entry(i);
    if (d == nullptr) return nullptr;
    if (std::strcmp(d->URI, uri) == 0) return d;
  }
}

bool fail(const std::string& what) {
  std::fprintf(stderr, "plugin-table: %s\n", what.c_str());
  return false;
}

bool render(const LV2_Descriptor* d, const std::string& bundle, const Case& c, bool setFp, uint64_t fp,
            std::FILE* out) {
  const LV2_Feature* features[] = {nullptr};
  LV2_Handle h = d->instantiate(d, RATE, bundle.c_str(), features);
  if (h == nullptr) return fail(c.name + ": not instantiated");
  std::vector<float> controls(DAW_PORTS, 0.0f);
  if (c.daw) {
    controls[DAW_ENABLED] = 1;
    controls[DAW_OVERSAMPLING] = 1;
  } else {
    controls[CV_LEVEL] = 1;
  }
  for (const auto& [port, value] : c.controls) controls[port] = value;
  const std::vector<float> input = signal(c.input, LENGTH);
  std::vector<float> amountCv(LENGTH), levelCv(LENGTH);
  for (size_t i = 0; i < LENGTH; ++i) {
    amountCv[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * 3.0 * static_cast<double>(i) / LENGTH));
    levelCv[i] = static_cast<float>(static_cast<double>(i) / LENGTH - 0.25);
  }
  std::vector<float> left(LENGTH), right(LENGTH);
  float latency = 0;
  const uint32_t firstControl = c.daw ? uint32_t{DAW_AMOUNT} : uint32_t{CV_AMOUNT};
  const uint32_t lastControl = c.daw ? uint32_t{DAW_OVERSAMPLING} : uint32_t{CV_MODE};
  for (uint32_t p = firstControl; p <= lastControl; ++p) d->connect_port(h, p, &controls[p]);
  if (c.daw) d->connect_port(h, DAW_LATENCY, &latency);
  if (d->activate) d->activate(h);
  size_t done = 0, nextChange = 0, nextBlock = 0;
  while (done < LENGTH) {
    while (nextChange < c.changes.size() && c.changes[nextChange].at <= done) {
      controls[c.changes[nextChange].port] = c.changes[nextChange].value;
      ++nextChange;
    }
    size_t n = std::min<size_t>(c.blocks[nextBlock++ % c.blocks.size()], LENGTH - done);
    if (nextChange < c.changes.size()) n = std::min(n, c.changes[nextChange].at - done);
    d->connect_port(h, 0, const_cast<float*>(input.data() + done));
    d->connect_port(h, 1, left.data() + done);
    d->connect_port(h, 2, right.data() + done);
    if (!c.daw) {
      d->connect_port(h, CV_AMOUNT_CV, c.cvSignals ? amountCv.data() + done : nullptr);
      d->connect_port(h, CV_LEVEL_CV, c.cvSignals ? levelCv.data() + done : nullptr);
    }
    const uint64_t original = control();
    if (setFp) setControl(fp);
    const uint64_t before = control(); // what the processor kept of fp
    d->run(h, static_cast<uint32_t>(n));
    const uint64_t after = control();
    setControl(original);
    if (controlBits(after) != controlBits(before)) {
      char text[96];
      std::snprintf(text, sizeof text, ": the run left the control register at %#llx, not %#llx",
                    static_cast<unsigned long long>(after), static_cast<unsigned long long>(before));
      return fail(c.name + text);
    }
    done += n;
  }
  if (d->deactivate) d->deactivate(h);
  d->cleanup(h);
  std::fwrite(left.data(), 4, LENGTH, out);
  std::fwrite(right.data(), 4, LENGTH, out);
  std::printf("%s\t%zu\n", c.name.c_str(), LENGTH);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--fp-control") == 0)) {
    std::fprintf(stderr, "usage: plugin-table PLUGIN.so OUT.raw [--fp-control HEX]\n");
    return 2;
  }
  const bool setFp = argc == 5;
  const uint64_t fp = setFp ? std::strtoull(argv[4], nullptr, 16) : 0;
  std::string bundle = argv[1];
  bundle = bundle.substr(0, bundle.rfind('/') + 1);
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail(dlerror()) ? 0 : 1;
  const LV2_Descriptor* cv = find(library, CV_URI);
  const LV2_Descriptor* daw = find(library, DAW_URI);
  if (cv == nullptr || daw == nullptr) return fail("the bundle lacks a plugin form") ? 0 : 1;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return fail(std::string("cannot write ") + argv[2]) ? 0 : 1;
  bool ok = true;
  for (const Case& c : table()) ok = render(c.daw ? daw : cv, bundle, c, setFp, fp, out) && ok;
  ok = std::fclose(out) == 0 && ok;
  dlclose(library);
  return ok ? 0 : 1;
}
