// A small VST3 host for the plugin's tests: loads the binary, makes the component and asks it
// for the processor, controller and unit interfaces, hands parameter points to process in
// queues as hosts do, and records what the plugin asks of it (restarts, with their thread).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library.h"
#include "schedule.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/unit.h"

namespace plugintest {

class Vst3Host {
public:
  explicit Vst3Host(const std::string& binary);
  ~Vst3Host();
  Vst3Host(const Vst3Host&) = delete;
  Vst3Host& operator=(const Vst3Host&) = delete;

  // Each interface as a pointer to its table: (*component)->comp.set_active(component, 1).
  v3_plugin_factory_cpp** factory = nullptr;
  v3_component_cpp** component = nullptr;
  v3_audio_processor_cpp** processor = nullptr;
  v3_edit_controller_cpp** controller = nullptr;
  v3_unit_information_cpp** units = nullptr;

  // The normalized value the plugin maps a plain one to; through a float when asFloat, as
  // Ardour 7 hands them over.
  double normalized(uint32_t id, double plain, bool asFloat = false) const;

  // Sets up, activates, renders the schedule on an audio thread of its own (a block of no
  // samples is a call with nframes 0, its points only), deactivates.
  Rendered render(const Schedule& schedule, bool asFloat = false);

  std::vector<uint8_t> state();
  v3_result setState(const std::vector<uint8_t>& bytes);

  // What the plugin asked of the host.
  std::vector<int32_t> restarts; // restart_component's flags, in order
  std::vector<Change> reported;  // the processor's own changes (normalized values), in order
  std::vector<std::string> wrongThreads;
  size_t processAllocations = 0;

  bool isMainThread() const { return std::this_thread::get_id() == mainThread; }

  struct Handler; // the component handler the plugin calls

private:
  std::unique_ptr<Library> library;
  std::thread::id mainThread;
  std::unique_ptr<Handler> handler;
};

} // namespace plugintest
