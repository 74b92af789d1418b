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
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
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
};

// Counting of the heap calls made on this thread while counting is on; a program that links
// allocation_counter.cpp replaces malloc and its kin with counting ones, others count nothing.
struct AllocationCount {
  static void start();
  static size_t stop(); // the calls since start
  static bool available();
};

} // namespace plugintest
