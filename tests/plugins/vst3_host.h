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
#include "travesty/view.h"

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

  // The edits the plugin's editor made through the component handler, in order.
  struct Edit {
    enum Kind { begin, perform, end } kind;
    uint32_t id;
    double normalized; // perform's
    bool operator==(const Edit&) const = default;
  };
  std::vector<Edit> edits;

  // A view's host side: the frame set on it, whose run loop (where runLoop is true) keeps the
  // view's timers; fireTimers calls each once, on the main thread, as the host's loop would.
  // A resize the view asks for is recorded and given back to it through on_size, as hosts do.
  v3_plugin_frame** frame();
  bool runLoop = true;
  std::vector<std::pair<v3_timer_handler**, uint64_t>> timers;
  void fireTimers();
  std::vector<v3_view_rect> resizeRequests;

  bool isMainThread() const { return std::this_thread::get_id() == mainThread; }

  struct Handler; // the component handler the plugin calls
  struct Frame;   // the frame and run loop a view is given

private:
  std::unique_ptr<Library> library;
  std::thread::id mainThread;
  std::unique_ptr<Handler> handler;
  std::unique_ptr<Frame> frameObject;
};

} // namespace plugintest
