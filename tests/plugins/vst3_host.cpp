/*
 * Plays the VST3 host for one plugin binary: loads the module, creates its first class, renders a
 * schedule through it block by block, and saves or restores its state. The plugin calls back
 * through small host objects, each starting with a pointer to a table of functions, so that an
 * object's own address serves as its interface pointer. Parameter points and state bytes travel
 * through such objects, while the component handler, frame and run loop record on the Vst3Host
 * what the plugin asked for. Rendering processes on a thread of its own and joins it before
 * results are read; calls that belong to the main thread are noted when they come from another.
 */
#include "vst3_host.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "clap_host.h" // AllocationCount

// The tables of a stream and a component handler, which travesty gives in C form only.
struct v3_bstream_cpp : v3_funknown {
  // Follows the three v3_funknown entries, so the table has the order a plugin calls through:
  // query, ref, unref, then the stream's own functions.
  v3_bstream stream;
};
struct v3_component_handler_cpp : v3_funknown {
  v3_component_handler handler;
};


namespace plugintest {
namespace {

// A parameter's points for one block.
struct Queue {
  // Must stay the first member: the plugin gets the Queue's address and reads the table pointer
  // from it.
  const v3_param_value_queue_cpp* table;
  v3_param_id id;
  std::vector<std::pair<int32_t, double>> points;
};

// Holds only for a pointer that came from a Queue's own address, as the tables below hand out.
Queue* queueOf(void* self) { return static_cast<Queue*>(self); }

// For objects the plugin has no cause to query: every interface is refused, the object's own
// included, and the out pointer is nulled.
v3_result V3_API noInterface(void*, const v3_tuid, void** object) {
  *object = nullptr;
  return V3_NO_INTERFACE;
}
// Host objects are owned by the C++ code around them, not by their count, so ref and unref change
// nothing and a plugin's unref cannot destroy one.
uint32_t V3_API oneReference(void*) { return 1; }

// Filled by position: the lambdas must keep the order id, point count, get point, add point.
const v3_param_value_queue_cpp queueTable = {
    {noInterface, oneReference, oneReference},
    {
        [](void* self) -> v3_param_id { return queueOf(self)->id; },
        [](void* self) -> int32_t { return static_cast<int32_t>(queueOf(self)->points.size()); },
        [](void* self, int32_t index, int32_t* offset, double* value) -> v3_result {
          const auto& points = queueOf(self)->points;
          // The sign is tested before the cast, since a negative index would turn into a huge
          // size_t.
          if (index < 0 || static_cast<size_t>(index) >= points.size()) return V3_INVALID_ARG;
          *offset = points[static_cast<size_t>(index)].first;
          *value = points[static_cast<size_t>(index)].second;
          return V3_OK;
        },
        [](void* self, int32_t offset, double value, int32_t* index) -> v3_result {
          auto& points = queueOf(self)->points;
          // Room made before process: a point added there allocates nothing.
          if (points.size() == points.capacity()) return V3_NOMEM;
          // Points are kept in the order they are added; nothing sorts them by offset.
          points.emplace_back(offset, value);
          if (index != nullptr) *index = static_cast<int32_t>(points.size()) - 1;
          return V3_OK;
        },
    },
};

// The queues of one block, one per parameter that has points in it.
struct Changes {
  // First member for the same reason as in Queue.
  const v3_param_changes_cpp* table;
  std::vector<Queue> queues;
  // Keeps one queue per parameter id. Points (3, 10), (5, 20), (3, 40) as (id, offset) give two
  // queues: id 3 with offsets 10 and 40, and id 5 with offset 20. Offsets within a queue ascend
  // only if the caller adds them in that order.
  void add(v3_param_id id, int32_t offset, double value) {
    for (Queue& q : queues) {
      if (q.id == id) {
        q.points.emplace_back(offset, value);
        return;
      }
    }
    queues.push_back(Queue{&queueTable, id, {{offset, value}}});
  }
};

Changes* changesOf(void* self) { return static_cast<Changes*>(self); }

// Also by position: queue count, queue by index, then find or add a queue.
const v3_param_changes_cpp changesTable = {
    {noInterface, oneReference, oneReference},
    {
        [](void* self) -> int32_t { return static_cast<int32_t>(changesOf(self)->queues.size()); },
        [](void* self, int32_t index) -> v3_param_value_queue** {
          auto& queues = changesOf(self)->queues;
          if (index < 0 || static_cast<size_t>(index) >= queues.size()) return nullptr;
          // The queue's address is the address of its table pointer, which is just what a pointer
          // to an interface object is here.
          return reinterpret_cast<v3_param_value_queue**>(&queues[static_cast<size_t>(index)]);
        },
        [](void* self, v3_param_id* id, int32_t* index) -> v3_param_value_queue** {
          auto& queues = changesOf(self)->queues;
          for (size_t i = 0; i < queues.size(); ++i) {
            // A parameter that already has a queue gets the same one back, so its points stay
            // together.
            if (queues[i].id == *id) {
              if (index != nullptr) *index = static_cast<int32_t>(i);
              return reinterpret_cast<v3_param_value_queue**>(&queues[i]);
            }
          }
          // Growing the vector would move the queues and leave the plugin with dangling pointers
          // to those it already has, so a full list refuses instead.
          if (queues.size() == queues.capacity()) return nullptr;
          queues.push_back(Queue{&queueTable, *id, {}});
          queues.back().points.reserve(16);
          if (index != nullptr) *index = static_cast<int32_t>(queues.size()) - 1;
          return reinterpret_cast<v3_param_value_queue**>(&queues.back());
        },
    },
};

// A stream over bytes in memory, a few at a time as a host's may be.
struct Stream {
  const v3_bstream_cpp* table;
  std::vector<uint8_t> bytes;
  // Position of the next read; writes append to bytes and leave it alone.
  size_t at = 0;
};
Stream* streamOf(void* self) { return static_cast<Stream*>(self); }

// Built by a lambda that runs once, so entries are set by name and those left out stay null.
const v3_bstream_cpp streamTable = [] {
  v3_bstream_cpp t{};
  t.query_interface = noInterface;
  t.ref = oneReference;
  t.unref = oneReference;
  t.stream.read = [](void* self, void* buffer, int32_t n, int32_t* read) -> v3_result {
    Stream* s = streamOf(self);
    // At most 7 bytes a call, so a plugin has to loop on short reads: 8 bytes wanted come as 7 and
    // then 1. At the end the count is 0 and the result still V3_OK, so the count is what tells the
    // end.
    const size_t count = std::min<size_t>({static_cast<size_t>(n), s->bytes.size() - s->at, size_t{7}});
    std::memcpy(buffer, s->bytes.data() + s->at, count);
    s->at += count;
    if (read != nullptr) *read = static_cast<int32_t>(count);
    return V3_OK;
  };
  t.stream.write = [](void* self, void* buffer, int32_t n, int32_t* written) -> v3_result {
    Stream* s = streamOf(self);
    // At most 5 bytes a call, so an 8-byte value takes two writes, 5 and then 3. A plugin that
    // ignores the written count loses the rest.
    const size_t count = std::min<size_t>(static_cast<size_t>(n), 5);
    s->bytes.insert(s->bytes.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + count);
    if (written != nullptr) *written = static_cast<int32_t>(count);
    return V3_OK;
  };
  // State has to be read and written straight through, without seeking.
  t.stream.seek = [](void*, int64_t, int32_t, int64_t*) -> v3_result { return V3_NOT_IMPLEMENTED; };
  t.stream.tell = [](void* self, int64_t* pos) -> v3_result {
    *pos = static_cast<int64_t>(streamOf(self)->at);
    return V3_OK;
  };
  return t;
}();
} // namespace

// What the plugin holds as its component handler; host leads from a table call back to the
// Vst3Host that records it.
struct Vst3Host::Handler {
  const v3_component_handler_cpp* table;
  Vst3Host* host;
};

namespace {
Vst3Host* hostOf(void* self) { return static_cast<Vst3Host::Handler*>(self)->host; }

const v3_component_handler_cpp handlerTable = [] {
  v3_component_handler_cpp t{};
  t.query_interface = [](void* self, const v3_tuid iid, void** object) -> v3_result {
    // The handler answers for its own interface and the base one, both with the same pointer.
    const bool ours = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_component_handler_iid);
    *object = ours ? self : nullptr;
    return ours ? V3_OK : V3_NO_INTERFACE;
  };
  t.ref = oneReference;
  t.unref = oneReference;
  t.handler.begin_edit = [](void* self, v3_param_id id) -> v3_result {
    Vst3Host* h = hostOf(self);
    // A call from the wrong thread is noted by name but still recorded and accepted.
    if (!h->isMainThread()) h->wrongThreads.push_back("begin_edit");
    h->edits.push_back({Vst3Host::Edit::begin, id, 0.0});
    return V3_OK;
  };
  t.handler.perform_edit = [](void* self, v3_param_id id, double normalized) -> v3_result {
    Vst3Host* h = hostOf(self);
    if (!h->isMainThread()) h->wrongThreads.push_back("perform_edit");
    h->edits.push_back({Vst3Host::Edit::perform, id, normalized});
    return V3_OK;
  };
  t.handler.end_edit = [](void* self, v3_param_id id) -> v3_result {
    Vst3Host* h = hostOf(self);
    if (!h->isMainThread()) h->wrongThreads.push_back("end_edit");
    h->edits.push_back({Vst3Host::Edit::end, id, 0.0});
    return V3_OK;
  };
  t.handler.restart_component = [](void* self, int32_t flags) -> v3_result {
    Vst3Host* h = hostOf(self);
    if (!h->isMainThread()) h->wrongThreads.push_back("restart_component");
    // Only recorded: the flags are not acted on, so the component is not restarted here.
    h->restarts.push_back(flags);
    return V3_OK;
  };
  return t;
}();
} // namespace

// One object with two interfaces. The address of frame is the plugin frame and the address of loop
// is the run loop, so a call arrives with self pointing at one of these fields, not necessarily at
// the Frame's start.
struct Vst3Host::Frame {
  const v3_plugin_frame_cpp* frame;
  const v3_run_loop_cpp* loop;
  Vst3Host* host;
};

namespace {
// Steps back from the field to the Frame that holds it. With 8-byte pointers loop lies at offset
// 8, so a run loop call's self minus 8 is the Frame.
template <size_t offset> Vst3Host* frameHostOf(void* self) {
  return reinterpret_cast<Vst3Host::Frame*>(static_cast<char*>(self) - offset)->host;
}
#define FRAME_HOST(member) frameHostOf<offsetof(Vst3Host::Frame, member)>(self)

// Shared by both tables, so either interface leads to the other. The base interface gives the
// address of frame whichever one is asked, and the run loop is offered only while the host's
// runLoop is set.
v3_result frameQuery(Vst3Host::Frame* f, const v3_tuid iid, void** object) {
  void* found = nullptr;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) found = &f->frame;
  else if (v3_tuid_match(iid, v3_run_loop_iid) && f->host->runLoop) found = &f->loop;
  *object = found;
  return found != nullptr ? V3_OK : V3_NO_INTERFACE;
}

const v3_plugin_frame_cpp frameTable = [] {
  v3_plugin_frame_cpp t{};
  t.query_interface = [](void* self, const v3_tuid iid, void** object) {
    return frameQuery(reinterpret_cast<Vst3Host::Frame*>(static_cast<char*>(self) - offsetof(Vst3Host::Frame, frame)),
                      iid, object);
  };
  t.ref = oneReference;
  t.unref = oneReference;
  t.frame.resize_view = [](void* self, v3_plugin_view** view, v3_view_rect* rect) -> v3_result {
    Vst3Host* h = FRAME_HOST(frame);
    if (!h->isMainThread()) h->wrongThreads.push_back("resize_view");
    h->resizeRequests.push_back(*rect);
    auto** v = reinterpret_cast<v3_plugin_view_cpp**>(view);
    // The request is granted at once: the view is told its new size inside its own call, and its
    // answer becomes the result.
    return (*v)->view.on_size(view, rect);
  };
  return t;
}();

const v3_run_loop_cpp loopTable = [] {
  v3_run_loop_cpp t{};
  t.query_interface = [](void* self, const v3_tuid iid, void** object) {
    return frameQuery(reinterpret_cast<Vst3Host::Frame*>(static_cast<char*>(self) - offsetof(Vst3Host::Frame, loop)),
                      iid, object);
  };
  t.ref = oneReference;
  t.unref = oneReference;
  t.loop.register_event_handler = [](void*, v3_event_handler**, int) -> v3_result { return V3_NOT_IMPLEMENTED; };
  t.loop.unregister_event_handler = [](void*, v3_event_handler**) -> v3_result { return V3_NOT_IMPLEMENTED; };
  t.loop.register_timer = [](void* self, v3_timer_handler** handler, uint64_t ms) -> v3_result {
    Vst3Host* h = FRAME_HOST(loop);
    if (!h->isMainThread()) h->wrongThreads.push_back("register_timer");
    v3_cpp_obj_ref(handler); // kept while registered, as a host keeps it
    // No clock runs here. The interval is only stored, and timers fire when fireTimers is called.
    h->timers.push_back({handler, ms});
    return V3_OK;
  };
  t.loop.unregister_timer = [](void* self, v3_timer_handler** handler) -> v3_result {
    Vst3Host* h = FRAME_HOST(loop);
    for (auto t = h->timers.begin(); t != h->timers.end(); ++t)
      if (t->first == handler) {
        // Off the list before the reference is dropped, as that may destroy the handler. Erasing
        // invalidates the iterator, so the loop is left right after.
        h->timers.erase(t);
        v3_cpp_obj_unref(handler);
        return V3_OK;
      }
    return V3_INVALID_ARG;
  };
  return t;
}();
#undef FRAME_HOST
} // namespace

v3_plugin_frame** Vst3Host::frame() {
  // Made on first use and kept, so later calls return the same frame.
  if (frameObject == nullptr) frameObject.reset(new Frame{&frameTable, &loopTable, this});
  return static_cast<v3_plugin_frame**>(static_cast<void*>(&frameObject->frame));
}

// Calls each registered timer once, whatever its interval.
void Vst3Host::fireTimers() {
  const auto now = timers; // a timer may go from its own call
  for (const auto& t : now) reinterpret_cast<v3_timer_handler_cpp*>(*t.first)->timer.on_timer(t.first);
}

// The constructing thread becomes the main thread that callbacks are checked against. The module's
// entry function has to succeed before the factory is asked for.
Vst3Host::Vst3Host(const std::string& binary) : library(new Library(binary)), mainThread(std::this_thread::get_id()) {
#if defined(_WIN32)
  auto enter = reinterpret_cast<bool (*)()>(library->symbol("InitDll"));
  if (enter == nullptr || !enter()) throw std::runtime_error("InitDll failed");
#else
  auto enter = reinterpret_cast<bool (*)(void*)>(library->symbol("ModuleEntry"));
  if (enter == nullptr || !enter(nullptr)) throw std::runtime_error("ModuleEntry failed");
#endif
  auto get = reinterpret_cast<void* (*)()>(library->symbol("GetPluginFactory"));
  if (get == nullptr) throw std::runtime_error("no GetPluginFactory in " + binary);
  factory = static_cast<v3_plugin_factory_cpp**>(get());
  v3_class_info info{};
  // Only class 0 is used, so the component must be the first class the factory lists.
  if ((*factory)->v1.get_class_info(factory, 0, &info) != V3_OK) throw std::runtime_error("no class");
  void* object = nullptr;
  if ((*factory)->v1.create_instance(factory, info.class_id, v3_component_iid, &object) != V3_OK)
    throw std::runtime_error("create_instance failed");
  component = static_cast<v3_component_cpp**>(object);
  if ((*component)->base.initialize(component, nullptr) != V3_OK) throw std::runtime_error("initialize failed");
  // Each interface found comes with a reference of its own, given back in the destructor.
  auto query = [&](const v3_tuid iid) {
    void* found = nullptr;
    if ((*component)->query_interface(component, iid, &found) != V3_OK) throw std::runtime_error("an interface is missing");
    return found;
  };
  processor = static_cast<v3_audio_processor_cpp**>(query(v3_audio_processor_iid));
  // One object: the controller is asked of the component, as hosts do first.
  controller = static_cast<v3_edit_controller_cpp**>(query(v3_edit_controller_iid));
  units = static_cast<v3_unit_information_cpp**>(query(v3_unit_information_iid));
  if ((*controller)->base.initialize(controller, nullptr) != V3_OK) throw std::runtime_error("initialize failed");
  // The handler has to live as long as the plugin may call it, so it is a member and is withdrawn
  // in the destructor before anything is terminated.
  handler.reset(new Handler{&handlerTable, this});
  (*controller)->ctrl.set_component_handler(controller, reinterpret_cast<v3_component_handler**>(handler.get()));
}

// Undoes the constructor: the handler is withdrawn first, then both initialize calls are matched
// by terminate, then the four references are released. The module's exit function comes last,
// because the objects' code belongs to the module.
Vst3Host::~Vst3Host() {
  (*controller)->ctrl.set_component_handler(controller, nullptr);
  (*controller)->base.terminate(controller);
  (*component)->base.terminate(component);
  (*units)->unref(units);
  (*controller)->unref(controller);
  (*processor)->unref(processor);
  (*component)->unref(component);
#if defined(_WIN32)
  if (auto leave = reinterpret_cast<bool (*)()>(library->symbol("ExitDll"))) leave();
#else
  if (auto leave = reinterpret_cast<bool (*)()>(library->symbol("ModuleExit"))) leave();
#endif
}

// The plugin does the mapping itself. With asFloat the result is rounded to a float and widened
// again, so 0.1 becomes about 0.1000000015.
double Vst3Host::normalized(uint32_t id, double plain, bool asFloat) const {
  const double n = (*controller)->ctrl.plain_parameter_to_normalised(controller, id, plain);
  return asFloat ? static_cast<double>(static_cast<float>(n)) : n;
}

// Lays out all blocks first, then activates, processes on a second thread, and deactivates.
Rendered Vst3Host::render(const Schedule& s, bool asFloat) {
  // The blocks and their queues, laid out before the audio thread starts.
  struct Block {
    size_t start;
    int32_t length;
    Changes changes;
    Changes reported; // the processor's own changes
  };
  std::vector<Block> blocks;
  size_t next = 0;
  // Block lengths repeat in a cycle and the last is cut to what remains: 1000 samples with a
  // length of 512 give blocks of 512 and 488. A zero length does not move start, so without a
  // non-zero one this would not end. An empty input gives no blocks.
  for (size_t start = 0, b = 0; start < s.input.size(); b = (b + 1) % s.blocks.size()) {
    const size_t length = std::min<size_t>(s.blocks[b], s.input.size() - start);
    Block block{start, static_cast<int32_t>(length), Changes{&changesTable, {}}, Changes{&changesTable, {}}};
    // Room for what the processor reports, so that reporting allocates nothing: one queue per
    // parameter, each point made in the queue's reserve.
    block.reported.queues.reserve(8);
    // Each change goes to the block that holds its sample, with an offset from that block's start:
    // one at 600 lands in the block starting at 512, at offset 88. An empty block takes the
    // changes exactly at its start, at offset 0. As next only moves forward, changes must be in
    // order of at; those at or past the input's end are not sent.
    for (; next < s.changes.size() && s.changes[next].at < start + length + (length == 0 ? 1 : 0); ++next) {
      const Change& c = s.changes[next];
      block.changes.add(c.id, static_cast<int32_t>(c.at - start), normalized(c.id, c.value, asFloat));
    }
    start += length;
    blocks.push_back(std::move(block));
  }
  Rendered r;
  r.left.assign(s.input.size(), 0.0f);
  r.right.assign(s.input.size(), 0.0f);
  // 4096 is the largest block announced, so a schedule's lengths must not exceed it.
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 4096, s.rate};
  if ((*processor)->proc.setup_processing(processor, &setup) != V3_OK) throw std::runtime_error("setup_processing failed");
  if ((*component)->comp.set_active(component, 1) != V3_OK) throw std::runtime_error("set_active failed");
  // Latency is read twice, here once active and again after the last block.
  r.latency.push_back(static_cast<int32_t>((*processor)->proc.get_latency_samples(processor)));
  // A copy, because the plugin takes non-const channel pointers and the schedule must stay as it
  // is.
  std::vector<float> input = s.input;
  // Plain variables suffice: the audio thread writes them and this one reads them only after the
  // join.
  size_t allocations = 0;
  bool failed = false;
  std::thread audio([&] {
    (*processor)->proc.set_processing(processor, 1);
    for (Block& b : blocks) {
      float* inputChannel = input.data() + b.start;
      float* outputChannels[2] = {r.left.data() + b.start, r.right.data() + b.start};
      // One input channel, two output channels, each pointing straight into the full-length
      // buffers at the block's start.
      v3_audio_bus_buffers in{};
      in.num_channels = 1;
      in.channel_buffers_32 = &inputChannel;
      v3_audio_bus_buffers out{};
      out.num_channels = 2;
      out.channel_buffers_32 = outputChannels;
      v3_process_data data{};
      data.process_mode = V3_REALTIME;
      data.symbolic_sample_size = V3_SAMPLE_32;
      data.nframes = b.length;
      data.num_input_buses = 1;
      data.num_output_buses = 1;
      data.inputs = &in;
      data.outputs = &out;
      data.input_params = reinterpret_cast<v3_param_changes**>(&b.changes);
      data.output_params = reinterpret_cast<v3_param_changes**>(&b.reported);
      // Counting covers the process call alone, not the setup of its data around it.
      AllocationCount::start();
      const v3_result result = (*processor)->proc.process(processor, &data);
      allocations += AllocationCount::stop();
      // Only noted, and the remaining blocks still run: an exception leaving the thread's function
      // would end the program. It is thrown after the join, once the component is inactive again.
      if (result != V3_OK) failed = true;
    }
    (*processor)->proc.set_processing(processor, 0);
  });
  audio.join();
  processAllocations += allocations;
  // Block offsets become samples of the whole input: offset 10 in a block starting at 512 is
  // reported as 522. They are appended to what earlier renders left.
  for (const Block& b : blocks)
    for (const Queue& q : b.reported.queues)
      for (const auto& [offset, value] : q.points) reported.push_back({b.start + static_cast<size_t>(offset), q.id, value});
  r.latency.push_back(static_cast<int32_t>((*processor)->proc.get_latency_samples(processor)));
  (*component)->comp.set_active(component, 0);
  if (failed) throw std::runtime_error("process failed");
  return r;
}

std::vector<uint8_t> Vst3Host::state() {
  Stream stream{&streamTable, {}, 0};
  if ((*component)->comp.get_state(component, reinterpret_cast<v3_bstream**>(&stream)) != V3_OK)
    throw std::runtime_error("get_state failed");
  return stream.bytes;
}

v3_result Vst3Host::setState(const std::vector<uint8_t>& bytes) {
  // Works on a copy of the bytes, with reading starting at 0.
  Stream stream{&streamTable, bytes, 0};
  const v3_result r = (*component)->comp.set_state(component, reinterpret_cast<v3_bstream**>(&stream));
  // A refused state ends here, so the controller is not given it and the caller sees the
  // component's own result.
  if (r != V3_OK) return r;
  // And the controller, as hosts give it the component's state.
  Stream again{&streamTable, bytes, 0};
  return (*controller)->ctrl.set_component_state(controller, reinterpret_cast<v3_bstream**>(&again));
}

} // namespace plugintest
