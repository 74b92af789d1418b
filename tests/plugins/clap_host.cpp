/*
 * Drives one plugin instance through the CLAP C interface and answers the calls it makes back. The
 * constructor loads the library, creates the plugin and fetches its extensions; render then cuts a
 * schedule into blocks with their events, activates, processes on a separate thread and
 * deactivates. Callbacks find their object through host_data, or through ctx for event lists, and
 * leave counts, timers, events and misplaced calls in members that tests read. audioThread holds
 * an id just while some thread plays the audio role, so each such stretch sets it first and clears
 * it last.
 */
#include "clap_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "clap/process.h"

namespace plugintest {
namespace {

// The list given to the plugin carries this object's address as ctx, so an EventList must stay
// where it is, and alive, for as long as the plugin may read it.
struct EventList {
  std::vector<clap_event_param_value_t> events;
  static uint32_t size(const clap_input_events_t* list) {
    return static_cast<uint32_t>(static_cast<EventList*>(list->ctx)->events.size());
  }
  static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index) {
    auto& events = static_cast<EventList*>(list->ctx)->events;
    return index < events.size() ? &events[index].header : nullptr;
  }
  clap_input_events_t input() { return {this, size, get}; }
};

// The -1 in note, port, channel and key is CLAP's wildcard: the value is for the parameter as a
// whole, not for one note. time counts from the start of the block, not of the schedule. The
// cookie stays null, so the plugin has to find the parameter by its id.
clap_event_param_value_t eventOf(const Change& c, uint32_t time) {
  clap_event_param_value_t e{};
  e.header.size = sizeof e;
  e.header.time = time;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = CLAP_EVENT_PARAM_VALUE;
  e.param_id = c.id;
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = c.value;
  return e;
}

} // namespace

const clap_host_params_t ClapHost::hostParams = {
    [](const clap_host_t* h, clap_param_rescan_flags) {
      ClapHost* self = of(h);
      // A call on the wrong thread is noted but still carried out, so it counts in rescans as
      // well. The other callbacks that check the thread do the same.
      if (!self->isMainThread()) self->wrongThread("params.rescan");
      ++self->rescans;
    },
    [](const clap_host_t* h, clap_id, clap_param_clear_flags) {
      if (!of(h)->isMainThread()) of(h)->wrongThread("params.clear");
    },
    [](const clap_host_t* h) { ++of(h)->flushRequests; }, // any thread
};

const clap_host_gui_t ClapHost::hostGui = {
    [](const clap_host_t*) {},
    [](const clap_host_t* h, uint32_t width, uint32_t height) {
      if (!of(h)->isMainThread()) of(h)->wrongThread("gui.request_resize");
      // The request is recorded and accepted, but no window changes size here; a test reads the
      // list and acts on it itself.
      of(h)->resizeRequests.push_back({width, height});
      return true;
    },
    [](const clap_host_t*) { return true; },
    [](const clap_host_t*) { return true; },
    [](const clap_host_t*, bool) {},
};

const clap_host_timer_support_t ClapHost::hostTimers = {
    [](const clap_host_t* h, uint32_t period, clap_id* id) {
      ClapHost* self = of(h);
      if (!self->isMainThread()) self->wrongThread("timer_support.register_timer");
      *id = self->nextTimer++;
      // Ids count up from 1 and are not handed out again, so an id that was unregistered finds
      // nothing later. The period is just stored: no clock runs here.
      self->timers.push_back({*id, period});
      return true;
    },
    [](const clap_host_t* h, clap_id id) {
      ClapHost* self = of(h);
      if (!self->isMainThread()) self->wrongThread("timer_support.unregister_timer");
      // erase invalidates the iterator, so the loop has to return at once. An id that is not in
      // the list, such as one unregistered twice, gives false.
      for (auto t = self->timers.begin(); t != self->timers.end(); ++t)
        if (t->first == id) {
          self->timers.erase(t);
          return true;
        }
      return false;
    },
};

void ClapHost::fireTimers() {
  const auto now = timers; // a timer may be unregistered from its own call
  for (const auto& t : now) timerSupport->on_timer(plugin, t.first);
}

// Takes an event by copying out its type, id and value, so the plugin's own event may go once this
// returns. False tells the plugin that the event was not taken: null, another event space, an
// unhandled type, or a full list.
bool ClapHost::pushOut(const clap_output_events_t* list, const clap_event_header_t* e) {
  ClapHost* self = static_cast<ClapHost*>(list->ctx);
  if (e == nullptr || e->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
  OutEvent o{e->type, CLAP_INVALID_ID, 0.0, self->isAudioThread()};
  // The size is checked before the cast: a header that claims fewer bytes than the full struct
  // must not be read as one.
  if (e->type == CLAP_EVENT_PARAM_VALUE && e->size >= sizeof(clap_event_param_value_t)) {
    const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
    o.id = v->param_id;
    o.value = v->value;
  } else if ((e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) &&
             e->size >= sizeof(clap_event_param_gesture_t)) {
    o.id = reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id;
  } else {
    return false;
  }
  // Room was made before processing began: nothing allocates on the audio thread.
  if (self->outEvents.size() == self->outEvents.capacity()) return false;
  self->outEvents.push_back(o);
  return true;
}

const clap_host_latency_t ClapHost::hostLatency = {
    [](const clap_host_t* h) {
      ClapHost* self = of(h);
      // Main thread, and only while being activated.
      if (!self->isMainThread()) self->wrongThread("latency.changed");
      ++self->latencyChanges;
    },
};

const clap_host_thread_check_t ClapHost::hostThreadCheck = {
    [](const clap_host_t* h) { return of(h)->isMainThread(); },
    [](const clap_host_t* h) { return of(h)->isAudioThread(); },
};

// Ids are compared as text, since the plugin's library holds its own copies of these strings and
// their addresses differ. nullptr tells the plugin that the host lacks the extension.
const void* ClapHost::extension(const clap_host_t*, const char* id) {
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &hostParams;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &hostLatency;
  if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &hostThreadCheck;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &hostGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &hostTimers;
  return nullptr;
}

void ClapHost::wrongThread(const char* call) {
  // Rare, and only when something is wrong: the list may allocate.
  wrongThreads.push_back(call);
}

ClapHost::ClapHost(const std::string& path) : library(new Library(path)), mainThread(std::this_thread::get_id()) {
  entry = static_cast<const clap_plugin_entry_t*>(library->symbol("clap_entry"));
  if (entry == nullptr) throw std::runtime_error("no clap_entry in " + path);
  if (!entry->init(path.c_str())) throw std::runtime_error("clap_entry.init failed");
  factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (factory == nullptr || factory->get_plugin_count(factory) != 1) throw std::runtime_error("no plugin factory");
  // The host struct must be complete before create_plugin, because the plugin may call into it
  // from there or from init. The plugin is given the address of this member, which is one reason
  // the class cannot be copied.
  host.clap_version = CLAP_VERSION;
  host.host_data = this;
  host.name = "ombrelune test host";
  host.vendor = "Ombrelune";
  host.url = "";
  host.version = "1";
  host.get_extension = extension;
  host.request_restart = [](const clap_host_t* h) { ++of(h)->restartRequests; };
  host.request_process = [](const clap_host_t*) {};
  host.request_callback = [](const clap_host_t*) {};
  plugin = factory->create_plugin(factory, &host, factory->get_plugin_descriptor(factory, 0)->id);
  if (plugin == nullptr || !plugin->init(plugin)) throw std::runtime_error("the plugin did not start");
  // CLAP allows get_extension on a plugin once its init has been called, hence after the check
  // above. These four are required; gui and timerSupport below may stay null.
  params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
  latency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
  ports = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
  if (params == nullptr || state == nullptr || latency == nullptr || ports == nullptr)
    throw std::runtime_error("an extension is missing");
  gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  timerSupport = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
  // Sets the limit that pushOut keeps: when the size reaches this capacity, further events are
  // refused. Clearing the list between steps makes room again, as clear keeps the capacity.
  outEvents.reserve(4096);
}

ClapHost::~ClapHost() {
  // The plugin goes before deinit, and the library member is released after this body, so the code
  // behind both calls is still loaded.
  if (plugin != nullptr) plugin->destroy(plugin);
  entry->deinit();
}

void ClapHost::onAudioThread(void (*f)(ClapHost&)) {
  std::thread audio([this, f] {
    audioThread = std::this_thread::get_id();
    f(*this);
    // Cleared before the thread ends, as the system may give the same id to a later thread, which
    // would then pass for the audio thread.
    audioThread = std::thread::id();
  });
  audio.join();
}

// Every change is sent with time 0, whatever its at says. The thread is chosen by active, which
// must match the plugin's real state: a test that calls activate itself has to set it too.
void ClapHost::flush(const std::vector<Change>& changes) {
  EventList list;
  for (const Change& c : changes) list.events.push_back(eventOf(c, 0));
  const clap_input_events_t in = list.input();
  const clap_output_events_t out = output();
  if (!active) {
    params->flush(plugin, &in, &out);
    return;
  }
  std::thread audio([&] {
    audioThread = std::this_thread::get_id();
    params->flush(plugin, &in, &out);
    audioThread = std::thread::id();
  });
  audio.join();
}

// next walks the changes once, through the flush and then the blocks, so they must be sorted by
// at.
Rendered ClapHost::render(const Schedule& s, bool flushFirst) {
  size_t next = 0;
  if (flushFirst) {
    std::vector<Change> first;
    for (; next < s.changes.size() && s.changes[next].at == 0; ++next) first.push_back(s.changes[next]);
    flush(first);
  }
  // The blocks and their events, laid out before the audio thread starts.
  struct Block {
    size_t start;
    uint32_t length;
    EventList events;
  };
  std::vector<Block> blocks;
  // Block lengths are used in turn and start over: {256, 100} over 500 samples gives 256, 100 and
  // 144, the last cut to what is left. A length of 0 does not advance start, so at least one entry
  // must be above 0.
  for (size_t start = 0, b = 0; start < s.input.size(); b = (b + 1) % s.blocks.size()) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(s.blocks[b], s.input.size() - start));
    Block block{start, length, {}};
    // A block of 100 from sample 300 takes changes at 300 to 399, as times 0 to 99. An empty block
    // there takes those at 300, through the extra 1. Changes at or past the end of the input are
    // not sent.
    for (; next < s.changes.size() && s.changes[next].at < start + length + (length == 0 ? 1 : 0); ++next)
      block.events.events.push_back(eventOf(s.changes[next], static_cast<uint32_t>(s.changes[next].at - start)));
    start += length;
    blocks.push_back(std::move(block));
  }
  Rendered r;
  r.left.assign(s.input.size(), 0.0f);
  r.right.assign(s.input.size(), 0.0f);
  // The 8192 is the largest block the plugin is told to expect, so no entry of blocks may lead to
  // a longer one.
  if (!plugin->activate(plugin, s.rate, 1, 8192)) throw std::runtime_error("activate failed");
  active = true;
  r.latency.push_back(static_cast<int32_t>(latency->get(plugin)));
  // CLAP's channel pointers are not const, so the plugin gets a copy and the caller's schedule
  // stays as it was.
  std::vector<float> input = s.input;
  size_t allocations = 0;
  std::thread audio([&] {
    audioThread = std::this_thread::get_id();
    if (!plugin->start_processing(plugin)) throw std::runtime_error("start_processing failed");
    for (Block& b : blocks) {
      const clap_output_events_t out = output();
      // Built here, when the blocks have stopped moving inside their vector, because the list
      // points at b.events.
      const clap_input_events_t in = b.events.input();
      // An empty block has no frames to process; its events go through flush instead, on the audio
      // thread between two process calls.
      if (b.length == 0) {
        params->flush(plugin, &in, &out);
        continue;
      }
      float* inputChannel = input.data() + b.start;
      float* outputChannels[2] = {r.left.data() + b.start, r.right.data() + b.start};
      clap_audio_buffer_t inputs{&inputChannel, nullptr, 1, 0, 0};
      clap_audio_buffer_t outputs{outputChannels, nullptr, 2, 0, 0};
      clap_process_t p{};
      p.steady_time = static_cast<int64_t>(b.start);
      p.frames_count = b.length;
      p.audio_inputs = &inputs;
      p.audio_outputs = &outputs;
      p.audio_inputs_count = 1;
      p.audio_outputs_count = 1;
      p.in_events = &in;
      p.out_events = &out;
      // The counter is per thread, so start and stop have to run on this one. They enclose process
      // alone: flush and the setup of the buffers are not counted.
      AllocationCount::start();
      const clap_process_status status = plugin->process(plugin, &p);
      allocations += AllocationCount::stop();
      if (status == CLAP_PROCESS_ERROR) throw std::runtime_error("process failed");
    }
    plugin->stop_processing(plugin);
    audioThread = std::thread::id();
  });
  audio.join();
  processAllocations += allocations;
  plugin->deactivate(plugin);
  active = false;
  return r;
}

std::vector<uint8_t> ClapHost::save() {
  std::vector<uint8_t> bytes;
  // A stream that takes a few bytes at a time, as a host's may.
  clap_ostream_t out{&bytes, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                       // A write of 12 bytes is taken as 5, 5 and 2, so the plugin has to go on
                       // from the returned count until all is written.
                       const uint64_t n = size < 5 ? size : 5;
                       auto* v = static_cast<std::vector<uint8_t>*>(s->ctx);
                       v->insert(v->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
                       return static_cast<int64_t>(n);
                     }};
  if (!state->save(plugin, &out)) throw std::runtime_error("state.save failed");
  return bytes;
}

bool ClapHost::load(const std::vector<uint8_t>& bytes) {
  struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at;
  } reader{&bytes, 0};
  clap_istream_t in{&reader, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                      auto* r = static_cast<Reader*>(s->ctx);
                      const size_t left = r->bytes->size() - r->at;
                      // At most 7 bytes a call: 16 bytes arrive as 7, 7 and 2, and the next read
                      // returns 0, which is CLAP's end of stream.
                      const size_t n = std::min<size_t>({left, static_cast<size_t>(size), size_t{7}});
                      std::memcpy(data, r->bytes->data() + r->at, n);
                      r->at += n;
                      return static_cast<int64_t>(n);
                    }};
  return state->load(plugin, &in);
}

} // namespace plugintest
