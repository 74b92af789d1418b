// A small CLAP host for the plugin's tests: loads the file, keeps to the format's threads (the
// main thread is the one that made the host; each render's audio thread is a thread of its
// own) and records every call the plugin makes into it, with the thread it came on.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"
#include "library.h"
#include "schedule.h"

namespace plugintest {

class ClapHost {
public:
  explicit ClapHost(const std::string& path);
  ~ClapHost();
  ClapHost(const ClapHost&) = delete;
  ClapHost& operator=(const ClapHost&) = delete;

  const clap_plugin_entry_t* entry = nullptr;
  const clap_plugin_factory_t* factory = nullptr;
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_params_t* params = nullptr;
  const clap_plugin_state_t* state = nullptr;
  const clap_plugin_latency_t* latency = nullptr;
  const clap_plugin_audio_ports_t* ports = nullptr;
  // Where the plugin has a window (Linux, with X11 and cairo).
  const clap_plugin_gui_t* gui = nullptr;
  const clap_plugin_timer_support_t* timerSupport = nullptr;

  // Activates, renders the schedule on an audio thread of its own, deactivates. The changes
  // at sample 0 go in the first block's events unless flushFirst: then they are flushed on
  // the main thread before activation.
  Rendered render(const Schedule& schedule, bool flushFirst = false);

  // Parameter values through flush: on the main thread when inactive, on an audio thread
  // when active.
  void flush(const std::vector<Change>& changes);
  void onAudioThread(void (*f)(ClapHost&));

  std::vector<uint8_t> save();
  bool load(const std::vector<uint8_t>& bytes);

  // What the plugin asked of the host.
  std::atomic<int> restartRequests{0};
  std::atomic<int> latencyChanges{0};
  std::atomic<int> rescans{0};
  std::atomic<int> flushRequests{0};
  // The timers the plugin keeps, by id, with their periods; fireTimers calls each once, on
  // the main thread, as a host's event loop would.
  std::vector<std::pair<clap_id, uint32_t>> timers;
  void fireTimers();
  std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
  // The events the plugin sent the host from process or flush: values and gestures.
  struct OutEvent {
    uint16_t type;
    clap_id id;
    double value; // a value event's
    bool onAudioThread;
    bool operator==(const OutEvent&) const = default;
  };
  std::vector<OutEvent> outEvents;
  std::vector<std::string> wrongThreads; // calls made on a thread the format does not allow
  bool active = false;
  // Heap calls made on the audio thread inside process, where the test links the counter.
  size_t processAllocations = 0;

  bool isMainThread() const { return std::this_thread::get_id() == mainThread; }
  bool isAudioThread() const { return std::this_thread::get_id() == audioThread; }

private:
  std::unique_ptr<Library> library;
  clap_host_t host{};
  std::thread::id mainThread;
  std::atomic<std::thread::id> audioThread{};
  void wrongThread(const char* call);
  static const void* extension(const clap_host_t* host, const char* id);
  static ClapHost* of(const clap_host_t* h) { return static_cast<ClapHost*>(h->host_data); }
  static const clap_host_params_t hostParams;
  static const clap_host_latency_t hostLatency;
  static const clap_host_thread_check_t hostThreadCheck;
  static const clap_host_gui_t hostGui;
  static const clap_host_timer_support_t hostTimers;
  static bool pushOut(const clap_output_events_t* list, const clap_event_header_t* event);
  clap_output_events_t output() { return {this, pushOut}; }
  clap_id nextTimer = 1;
};

// Counting of the heap calls made on this thread while counting is on; a program that links
// allocation_counter.cpp replaces malloc and its kin with counting ones, others count nothing.
struct AllocationCount {
  static void start();
  static size_t stop(); // the calls since start
  static bool available();
};

} // namespace plugintest
