// A JACK client pair for the jalv test: "feeder" plays a file of floats on its one output,
// "capture" records its two inputs, both indexed by JACK's frame clock from the cycle the
// feeding starts, so a capture lines up with the feed sample for sample whatever the graph.
//
//   jack_feeder INPUT.f32 OUTPUT.f32 [MARK...]
//
// Prints "ready" once its ports exist, starts feeding at the first cycle after a line on
// standard input, prints "reached MARK" once MARK frames are captured, for each MARK in
// increasing order, and ends when every frame is: OUTPUT holds left and right interleaved.
// A cycle JACK skipped leaves its frames uncaptured and fails the run. SIGTERM or SIGINT
// ends it early, its clients closed (a failure): a client that vanishes without closing
// stalls a synchronous server's cycles until the client timeout.
#include <jack/jack.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::vector<float> input;
std::vector<float> captured;       // interleaved left, right
std::vector<uint8_t> filled;       // per frame: captured
std::atomic<bool> startRequested{false};
std::atomic<bool> started{false};
std::atomic<bool> complete{false};
volatile sig_atomic_t stopRequested = 0;
std::atomic<uint32_t> startFrame{0};
std::atomic<uint64_t> framesCaptured{0};
jack_port_t* outPort = nullptr;
jack_port_t* leftPort = nullptr;
jack_port_t* rightPort = nullptr;
jack_client_t* feeder = nullptr;
jack_client_t* capture = nullptr;

int feed(jack_nframes_t frames, void*) {
  float* out = static_cast<float*>(jack_port_get_buffer(outPort, frames));
  std::memset(out, 0, sizeof(float) * frames);
  if (!started.load(std::memory_order_acquire)) {
    if (!startRequested.load(std::memory_order_acquire)) return 0;
    startFrame.store(jack_last_frame_time(feeder), std::memory_order_relaxed);
    started.store(true, std::memory_order_release);
  }
  const uint32_t at = jack_last_frame_time(feeder) - startFrame.load(std::memory_order_relaxed);
  for (jack_nframes_t i = 0; i < frames; ++i) {
    const uint64_t index = static_cast<uint64_t>(at) + i;
    if (index < input.size()) out[i] = input[index];
  }
  return 0;
}

int record(jack_nframes_t frames, void*) {
  if (!started.load(std::memory_order_acquire)) return 0;
  const float* left = static_cast<const float*>(jack_port_get_buffer(leftPort, frames));
  const float* right = static_cast<const float*>(jack_port_get_buffer(rightPort, frames));
  const uint32_t at = jack_last_frame_time(capture) - startFrame.load(std::memory_order_relaxed);
  for (jack_nframes_t i = 0; i < frames; ++i) {
    const uint64_t index = static_cast<uint64_t>(at) + i;
    if (index >= filled.size() || filled[index]) continue;
    captured[2 * index] = left[i];
    captured[2 * index + 1] = right[i];
    filled[index] = 1;
    framesCaptured.fetch_add(1, std::memory_order_relaxed);
  }
  if (static_cast<uint64_t>(at) + frames >= filled.size()) complete.store(true, std::memory_order_release);
  return 0;
}

void requestStop(int) { stopRequested = 1; }

void closeClients() {
  jack_deactivate(capture);
  jack_deactivate(feeder);
  jack_client_close(capture);
  jack_client_close(feeder);
}

jack_client_t* open(const char* name) {
  jack_status_t status;
  jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
  if (client == nullptr) std::fprintf(stderr, "jack_feeder: cannot open client %s (status 0x%x)\n", name, status);
  return client;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: jack_feeder INPUT.f32 OUTPUT.f32 [MARK...]\n");
    return 2;
  }
  std::vector<uint64_t> marks;
  for (int i = 3; i < argc; ++i) marks.push_back(std::strtoull(argv[i], nullptr, 10));
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  float sample;
  while (std::fread(&sample, sizeof sample, 1, in) == 1) input.push_back(sample);
  std::fclose(in);
  captured.assign(2 * input.size(), 0.0f);
  filled.assign(input.size(), 0);

  // Without SA_RESTART, so that a signal ends the wait for the start line too.
  struct sigaction stopping {};
  stopping.sa_handler = requestStop;
  sigemptyset(&stopping.sa_mask);
  sigaction(SIGTERM, &stopping, nullptr);
  sigaction(SIGINT, &stopping, nullptr);

  feeder = open("feeder");
  capture = open("capture");
  if (feeder == nullptr || capture == nullptr) return 1;
  outPort = jack_port_register(feeder, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  leftPort = jack_port_register(capture, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  rightPort = jack_port_register(capture, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (outPort == nullptr || leftPort == nullptr || rightPort == nullptr) {
    std::fprintf(stderr, "jack_feeder: cannot register ports\n");
    return 1;
  }
  jack_set_process_callback(feeder, feed, nullptr);
  jack_set_process_callback(capture, record, nullptr);
  if (jack_activate(feeder) != 0 || jack_activate(capture) != 0) {
    std::fprintf(stderr, "jack_feeder: cannot activate\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  char line[64];
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    closeClients();
    return 1;
  }
  startRequested.store(true, std::memory_order_release);
  size_t next = 0;
  while (!complete.load(std::memory_order_acquire)) {
    if (stopRequested) {
      closeClients();
      std::fprintf(stderr, "jack_feeder: stopped before the end\n");
      return 1;
    }
    while (next < marks.size() && framesCaptured.load(std::memory_order_relaxed) >= marks[next]) {
      std::printf("reached %llu\n", static_cast<unsigned long long>(marks[next++]));
      std::fflush(stdout);
    }
    usleep(1000);
  }

  closeClients();
  const uint64_t count = framesCaptured.load();
  if (count != input.size()) {
    std::fprintf(stderr, "jack_feeder: %llu of %zu frames captured (JACK skipped cycles)\n",
                 static_cast<unsigned long long>(count), input.size());
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(captured.data(), sizeof(float), captured.size(), out) != captured.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("captured %llu\n", static_cast<unsigned long long>(count));
  return 0;
}
