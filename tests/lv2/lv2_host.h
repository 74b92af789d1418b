// A small LV2 host on lilv for the plugin's tests: loads the bundle by itself (nothing else
// on the LV2 path), connects ports by symbol, and renders whole signals in blocks of lengths
// the caller chooses, with buffers shared between ports as an in-place host shares them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lv2host {

constexpr const char* cvFormUri = "https://ombrelune.example.org/plugins/arc2";
constexpr const char* dawFormUri = "https://ombrelune.example.org/plugins/arc2-daw";

// Which of the plugin's buffers the host makes one.
enum class Sharing {
  none,
  inputIsOutLeft,    // input and out_left are one buffer
  inputIsOutRight,   // input and out_right are one buffer
  cvIsOutputs,       // amount_cv is out_left's buffer and level_cv out_right's
};

struct Job {
  std::vector<float> input;
  std::vector<float> amountCv; // empty: the port stays unconnected
  std::vector<float> levelCv;  // empty: the port stays unconnected
  float amount = 0.0f;
  float level = 1.0f;
  float mode = 0.0f;
  // Lengths of successive runs, repeated until the signal is rendered; a 0 is a run of no
  // samples between the others. Must hold one non-zero length.
  std::vector<uint32_t> blocks{4096};
  Sharing sharing = Sharing::none;
};

// A control port's new value from sample `at` of the signal on; the host starts a run there.
struct Change {
  size_t at;
  std::string symbol;
  float value;
};

// A render of a plugin with control ports only (the DAW form): every control's value at the
// start, by symbol, and changes in order of `at`.
struct ControlJob {
  std::vector<float> input;
  std::vector<std::pair<std::string, float>> controls;
  std::vector<Change> changes;
  std::vector<uint32_t> blocks{4096}; // as Job's, and cut short at each change
  Sharing sharing = Sharing::none;    // none, inputIsOutLeft or inputIsOutRight
};

// A factory preset as lilv restores it: its label and the port values it sets.
struct Preset {
  std::string uri;
  std::string label;
  std::vector<std::pair<std::string, float>> values;
};

struct Outputs {
  std::vector<float> left;
  std::vector<float> right;
  // A control job's latency output port after each run, where the plugin has one, and
  // the sample each run ended at (a run of no samples included).
  std::vector<float> latency;
  std::vector<size_t> runEnds;
};

class Host {
public:
  // Loads the bundle folder and instantiates its plugin; throws std::runtime_error when
  // lilv finds no plugin or cannot instantiate it.
  explicit Host(const std::string& bundle, const char* uri = cvFormUri, double rate = 48000.0);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The index of the port with this symbol; throws when there is none.
  uint32_t port(const char* symbol) const;
  void connect(const char* symbol, void* data);
  void activate();
  void run(uint32_t samples);

  // Renders job's whole input, activating the instance around it.
  Outputs render(const Job& job);
  Outputs render(const ControlJob& job);

  // The plugin's presets, read from the bundle as a host reads them.
  std::vector<Preset> presets() const;

  // A control port's declared minimum, maximum and default.
  struct Range {
    float minimum, maximum, fallback;
  };
  Range range(const char* symbol) const;

private:
  struct Lilv;
  Lilv* lilv;
};

} // namespace lv2host
