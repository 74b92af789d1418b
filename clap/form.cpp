// The DAW form as a CLAP plugin: a thin adapter over the engine. Parameter events are taken
// at their sample offsets by running the engine up to each one, which gives the same bits
// for any split; the latency changes only through a restart, as the format asks. On Linux
// the gui extension shows the window (ui/window_client.h, where its library is installed)
// in the host's X11 window, drawn on the host's timer; the user's changes go to the host as gestures and values from process
// or flush, handed there through a queue.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "clap/plugin-features.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "engine/engine.h"
#include "engine/meters.h"
#include "formats/handoff.h"
#include "formats/parameters.h"
#if defined(OMBRELUNE_WINDOW)
#include "clap/ext/gui.h"
#include "clap/ext/timer-support.h"
#include "ui/window_client.h"
#endif

namespace {

constexpr const char* features[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION,
                                    CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const clap_plugin_descriptor_t descriptor = {
    CLAP_VERSION_INIT,
    "org.example.ombrelune.arc2",
    "Ombrelune-Arc2",
    "Ombrelune",
    "https://ombrelune.example.org/",
    "",
    "",
    OMBRELUNE_VERSION,
    "A stereo waveshaper: the Input bent one way on the left output and the other way on the right.",
    const_cast<const char**>(features),
};

class Form
#if defined(OMBRELUNE_WINDOW)
    final : private ui::FormEditor
#endif
{
public:
  explicit Form(const clap_host_t* host) : host(host) {
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [](const clap_plugin_t* p) { return of(p)->init(); };
    plugin.destroy = [](const clap_plugin_t* p) { delete of(p); };
    plugin.activate = [](const clap_plugin_t* p, double rate, uint32_t, uint32_t) { return of(p)->activate(rate); };
    plugin.deactivate = [](const clap_plugin_t* p) { of(p)->active = false; };
    plugin.start_processing = [](const clap_plugin_t*) { return true; };
    plugin.stop_processing = [](const clap_plugin_t*) {};
    plugin.reset = [](const clap_plugin_t* p) {
      if (of(p)->engine != nullptr) of(p)->engine->activate();
    };
    plugin.process = [](const clap_plugin_t* p, const clap_process_t* process) { return of(p)->process(*process); };
    plugin.get_extension = [](const clap_plugin_t*, const char* id) { return extension(id); };
    plugin.on_main_thread = [](const clap_plugin_t*) {};
  }
  ~Form() {
#if defined(OMBRELUNE_WINDOW)
    destroyWindow();
#endif
    delete meters;
    delete engine;
  }

  clap_plugin_t plugin;

private:
  static Form* of(const clap_plugin_t* p) { return static_cast<Form*>(p->plugin_data); }

  bool init() {
    hostParams = static_cast<const clap_host_params_t*>(host->get_extension(host, CLAP_EXT_PARAMS));
    hostLatency = static_cast<const clap_host_latency_t*>(host->get_extension(host, CLAP_EXT_LATENCY));
#if defined(OMBRELUNE_WINDOW)
    hostGui = static_cast<const clap_host_gui_t*>(host->get_extension(host, CLAP_EXT_GUI));
    hostTimers = static_cast<const clap_host_timer_support_t*>(host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
#endif
    return true;
  }

  // On the main thread. The engine is made for the rate (its buffers with it); the latency
  // the host last read is announced again if the parameters changed it since.
  bool activate(double rate) {
    if (engine == nullptr || rate != engineRate) {
      delete engine;
      delete meters;
      meters = nullptr;
      engine = new (std::nothrow) engine::Engine(rate);
      if (engine == nullptr) return false;
      meters = new (std::nothrow) engine::Meters(rate);
      if (meters == nullptr) return false;
      engineRate = rate;
    }
    meters->reset();
    shared.settle();
    audio = shared.load();
    controls = audio.controls();
    engine->activate();
    latency = formats::latencyOf(audio);
    active = true;
    if (latency != latencyTold && hostLatency != nullptr) hostLatency->changed(host);
    return true;
  }

  // On the audio thread.
  clap_process_status process(const clap_process_t& p) {
    if (!active) return CLAP_PROCESS_ERROR;
    takeLoadedState();
    const uint32_t frames = p.frames_count;
    if (p.audio_inputs_count < 1 || p.audio_outputs_count < 1 || p.audio_inputs[0].channel_count < 1 ||
        p.audio_outputs[0].channel_count < 2 || p.audio_inputs[0].data32 == nullptr ||
        p.audio_outputs[0].data32 == nullptr || p.audio_inputs[0].data32[0] == nullptr ||
        p.audio_outputs[0].data32[0] == nullptr || p.audio_outputs[0].data32[1] == nullptr)
      return CLAP_PROCESS_ERROR;
    const float* in = p.audio_inputs[0].data32[0];
    float* left = p.audio_outputs[0].data32[0];
    float* right = p.audio_outputs[0].data32[1];
    p.audio_outputs[0].constant_mask = 0;
    sendEdits(p.out_events);
    // The block's peaks, found by the engine in each piece, for a window that watches.
    const bool metered = levels.watched();
    engine::Peaks blockPeaks;
    engine::Peaks* const peaks = metered ? &blockPeaks : nullptr;
    uint32_t done = 0;
    const uint32_t events = p.in_events != nullptr ? p.in_events->size(p.in_events) : 0;
    for (uint32_t e = 0; e < events; ++e) {
      const clap_event_header_t* event = p.in_events->get(p.in_events, e);
      if (!isParameterValue(event)) continue;
      // Up to the event with the values before it, then on with its value.
      const uint32_t at = event->time < frames ? event->time : frames;
      if (at > done) {
        engine->process(controls, in + done, left + done, right + done, at - done, peaks);
        done = at;
      }
      applyOnAudioThread(*reinterpret_cast<const clap_event_param_value_t*>(event));
    }
    engine->process(controls, in + done, left + done, right + done, frames - done, peaks);
    if (metered) {
      float db[3];
      float* const places[3] = {&db[0], &db[1], &db[2]};
      meters->take(blockPeaks, frames, places);
      for (int m = 0; m < 3; ++m) levels.store(m, db[m]);
    }
    return CLAP_PROCESS_CONTINUE;
  }

  static bool isParameterValue(const clap_event_header_t* event) {
    return event != nullptr && event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE &&
           event->size >= sizeof(clap_event_param_value_t);
  }

  void applyOnAudioThread(const clap_event_param_value_t& event) { applyOnAudioThread(event.param_id, event.value); }
  void applyOnAudioThread(clap_id id, double plain) {
    const formats::Parameter* p = formats::parameterById(id);
    if (p == nullptr) return;
    const double value = formats::held(*p, plain);
    audio.plain[p->id] = value;
    shared.set(p->id, value);
    controls = audio.controls();
    // A new factor's latency reaches the host through a restart.
    if (p->id == formats::PARAM_OVERSAMPLING && formats::latencyOf(audio) != latency) host->request_restart(host);
  }

  void takeLoadedState() {
    formats::Values loaded;
    if (!shared.take(loaded)) return;
    audio = loaded;
    controls = audio.controls();
    if (formats::latencyOf(audio) != latency) host->request_restart(host);
  }

  // The window's edits, taken where the format lets the plugin speak to the host: process,
  // or flush. Each value is applied as a host's would be (on the main thread when nothing
  // processes, where the window has set it already) and goes to the host with its gesture.
  void sendEdits(const clap_output_events_t* out) {
    formats::Edit e;
    while (edits.pop(e)) {
      if (e.kind == formats::Edit::value && active) applyOnAudioThread(e.id, e.plain);
      if (out == nullptr) continue;
      clap_event_header_t header{};
      header.time = 0;
      header.space_id = CLAP_CORE_EVENT_SPACE_ID;
      if (e.kind == formats::Edit::value) {
        clap_event_param_value_t v{};
        v.header = header;
        v.header.size = sizeof v;
        v.header.type = CLAP_EVENT_PARAM_VALUE;
        v.param_id = e.id;
        v.note_id = -1;
        v.port_index = -1;
        v.channel = -1;
        v.key = -1;
        v.value = e.plain;
        out->try_push(out, &v.header);
      } else {
        clap_event_param_gesture_t g{};
        g.header = header;
        g.header.size = sizeof g;
        g.header.type = e.kind == formats::Edit::begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
        g.param_id = e.id;
        out->try_push(out, &g.header);
      }
    }
  }

  // flush: on the audio thread when active (the engine reads the controls with no
  // samples), on the main thread otherwise.
  void flush(const clap_input_events_t* in, const clap_output_events_t* out) {
    sendEdits(out);
    const uint32_t events = in != nullptr ? in->size(in) : 0;
    for (uint32_t e = 0; e < events; ++e) {
      const clap_event_header_t* event = in->get(in, e);
      if (!isParameterValue(event)) continue;
      const auto& change = *reinterpret_cast<const clap_event_param_value_t*>(event);
      const formats::Parameter* p = formats::parameterById(change.param_id);
      if (p == nullptr) continue;
      if (active) {
        applyOnAudioThread(change);
      } else {
        formats::Values v = shared.load();
        v.plain[p->id] = formats::held(*p, change.value);
        shared.publish(v);
      }
    }
    if (active) {
      takeLoadedState();
      engine->process(controls, nullptr, nullptr, nullptr, 0);
    }
  }

  bool save(const clap_ostream_t* stream) {
    uint8_t bytes[formats::stateSize];
    formats::writeState(shared.load(), bytes);
    for (size_t done = 0; done < sizeof bytes;) {
      const int64_t n = stream->write(stream, bytes + done, sizeof bytes - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool load(const clap_istream_t* stream) {
    // One byte more than a state, to tell a longer one from this version's.
    uint8_t bytes[formats::stateSize + 1];
    size_t size = 0;
    while (size < sizeof bytes) {
      const int64_t n = stream->read(stream, bytes + size, sizeof bytes - size);
      if (n < 0) return false;
      if (n == 0) break;
      size += static_cast<size_t>(n);
    }
    formats::Values v;
    if (!formats::readState(bytes, size, v)) return false;
    shared.publish(v);
    if (hostParams != nullptr) hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    if (active && formats::latencyOf(v) != latency) host->request_restart(host);
    return true;
  }

#if defined(OMBRELUNE_WINDOW)
  // The window, on the main thread. Embedded in an X11 window only, and only for a host
  // with timers: without them it would never draw.
  static bool ours(const char* api, bool floating) {
    return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
  }
  bool createWindow(const char* api, bool floating) {
    if (!ours(api, floating) || window != nullptr || hostTimers == nullptr) return false;
    window = new (std::nothrow) ui::WindowClient(*this, shared, levels);
    if (window == nullptr) return false;
    if (!window->ok() || !hostTimers->register_timer(host, idleMs, &timer)) {
      destroyWindow();
      return false;
    }
    return true;
  }
  void destroyWindow() {
    if (window == nullptr) return;
    if (timer != CLAP_INVALID_ID) hostTimers->unregister_timer(host, timer);
    timer = CLAP_INVALID_ID;
    delete window;
    window = nullptr;
  }
  bool setParent(const clap_window_t* parent) {
    if (window == nullptr || parent == nullptr || parent->api == nullptr ||
        std::strcmp(parent->api, CLAP_WINDOW_API_X11) != 0)
      return false;
    uint32_t w = 0, h = 0;
    window->size(w, h);
    if (!window->open(parent->x11)) return false;
    // The X server's scale where the host gave none: the host hears of the size it makes.
    uint32_t openW = 0, openH = 0;
    window->size(openW, openH);
    if ((openW != w || openH != h) && hostGui != nullptr) hostGui->request_resize(host, openW, openH);
    return true;
  }

  void beginEdit(uint32_t id) override { edit({formats::Edit::begin, id, 0.0}); }
  void performEdit(uint32_t id, double plain) override {
    // Shown and saved at once; the audio thread applies it with the event it sends.
    shared.set(id, plain);
    edit({formats::Edit::value, id, plain});
  }
  void endEdit(uint32_t id) override { edit({formats::Edit::end, id, 0.0}); }
  void edit(const formats::Edit& e) {
    // A queue that has filled (a host that neither processes nor flushes) loses the edit;
    // the value itself was kept.
    edits.push(e);
    if (hostParams != nullptr) hostParams->request_flush(host);
  }

  static constexpr uint32_t idleMs = 30;
  static const clap_plugin_gui_t guiExtension;
  static const clap_plugin_timer_support_t timerExtension;
  const clap_host_gui_t* hostGui = nullptr;
  const clap_host_timer_support_t* hostTimers = nullptr;
  ui::WindowClient* window = nullptr;
  clap_id timer = CLAP_INVALID_ID;
#endif

  static const void* extension(const char* id);
  static const clap_plugin_params_t paramsExtension;
  static const clap_plugin_state_t stateExtension;
  static const clap_plugin_latency_t latencyExtension;
  static const clap_plugin_audio_ports_t portsExtension;

  const clap_host_t* host;
  const clap_host_params_t* hostParams = nullptr;
  const clap_host_latency_t* hostLatency = nullptr;
  engine::Engine* engine = nullptr;
  double engineRate = 0.0;
  std::atomic<bool> active{false};
  formats::SharedValues shared;
  formats::MeterLevels levels;
  formats::EditQueue edits;
  // The audio thread's.
  engine::Meters* meters = nullptr;
  formats::Values audio = formats::Values::defaults();
  engine::Controls controls = audio.controls();
  // The latency since activation, and the one the host read last.
  int32_t latency = 0;
  int32_t latencyTold = 0;
};

const clap_plugin_params_t Form::paramsExtension = {
    [](const clap_plugin_t*) { return formats::parameterCount; },
    [](const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
      if (index >= formats::parameterCount) return false;
      const formats::Parameter& p = formats::parameter(index);
      std::memset(info, 0, sizeof *info);
      info->id = p.id;
      info->flags = CLAP_PARAM_IS_AUTOMATABLE;
      if (p.kind != formats::Kind::continuous) info->flags |= CLAP_PARAM_IS_STEPPED;
      if (p.id == formats::PARAM_BYPASS) info->flags |= CLAP_PARAM_IS_BYPASS;
      info->cookie = nullptr;
      std::strncpy(info->name, p.name, sizeof info->name - 1);
      info->min_value = p.minimum;
      info->max_value = p.maximum;
      info->default_value = p.fallback;
      return true;
    },
    [](const clap_plugin_t* plugin, clap_id id, double* value) {
      if (formats::parameterById(id) == nullptr) return false;
      *value = of(plugin)->shared.get(id);
      return true;
    },
    [](const clap_plugin_t*, clap_id id, double value, char* display, uint32_t size) {
      const formats::Parameter* p = formats::parameterById(id);
      return p != nullptr && formats::textOf(*p, value, display, size);
    },
    [](const clap_plugin_t*, clap_id id, const char* display, double* value) {
      const formats::Parameter* p = formats::parameterById(id);
      return p != nullptr && display != nullptr && formats::valueOfText(*p, display, value);
    },
    [](const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out) {
      of(plugin)->flush(in, out);
    },
};

const clap_plugin_state_t Form::stateExtension = {
    [](const clap_plugin_t* plugin, const clap_ostream_t* stream) { return of(plugin)->save(stream); },
    [](const clap_plugin_t* plugin, const clap_istream_t* stream) { return of(plugin)->load(stream); },
};

const clap_plugin_latency_t Form::latencyExtension = {
    [](const clap_plugin_t* plugin) {
      Form* f = of(plugin);
      f->latencyTold = f->latency;
      return static_cast<uint32_t>(f->latency);
    },
};

const clap_plugin_audio_ports_t Form::portsExtension = {
    [](const clap_plugin_t*, bool) { return 1u; },
    [](const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
      if (index != 0) return false;
      std::memset(info, 0, sizeof *info);
      info->id = isInput ? 0 : 1;
      std::strncpy(info->name, isInput ? "Input" : "Output", sizeof info->name - 1);
      info->flags = CLAP_AUDIO_PORT_IS_MAIN;
      info->channel_count = isInput ? 1 : 2;
      info->port_type = isInput ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
      info->in_place_pair = CLAP_INVALID_ID;
      return true;
    },
};

#if defined(OMBRELUNE_WINDOW)
const clap_plugin_gui_t Form::guiExtension = {
    [](const clap_plugin_t*, const char* api, bool floating) { return ours(api, floating); },
    [](const clap_plugin_t*, const char** api, bool* floating) {
      *api = CLAP_WINDOW_API_X11;
      *floating = false;
      return true;
    },
    [](const clap_plugin_t* plugin, const char* api, bool floating) { return of(plugin)->createWindow(api, floating); },
    [](const clap_plugin_t* plugin) { of(plugin)->destroyWindow(); },
    [](const clap_plugin_t* plugin, double scale) {
      if (of(plugin)->window == nullptr || !(scale >= 0.5 && scale <= 8.0)) return false;
      of(plugin)->window->setScale(scale);
      return true;
    },
    [](const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) {
      if (of(plugin)->window == nullptr) return false;
      of(plugin)->window->size(*width, *height);
      return true;
    },
    [](const clap_plugin_t*) { return true; },
    [](const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
      *hints = clap_gui_resize_hints_t{true, true, false, 0, 0};
      return true;
    },
    [](const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) {
      if (of(plugin)->window == nullptr) return false;
      of(plugin)->window->adjust(*width, *height);
      return true;
    },
    [](const clap_plugin_t* plugin, uint32_t width, uint32_t height) {
      if (of(plugin)->window == nullptr) return false;
      of(plugin)->window->resize(width, height);
      return true;
    },
    [](const clap_plugin_t* plugin, const clap_window_t* parent) { return of(plugin)->setParent(parent); },
    [](const clap_plugin_t*, const clap_window_t*) { return false; },
    [](const clap_plugin_t*, const char*) {},
    [](const clap_plugin_t* plugin) { return of(plugin)->window != nullptr && of(plugin)->window->show(true); },
    [](const clap_plugin_t* plugin) { return of(plugin)->window != nullptr && of(plugin)->window->show(false); },
};

const clap_plugin_timer_support_t Form::timerExtension = {
    [](const clap_plugin_t* plugin, clap_id id) {
      Form* f = of(plugin);
      if (f->window != nullptr && id == f->timer) f->window->idle();
    },
};
#endif

const void* Form::extension(const char* id) {
#if defined(OMBRELUNE_WINDOW)
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &guiExtension;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timerExtension;
#endif
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &paramsExtension;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &stateExtension;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latencyExtension;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &portsExtension;
  return nullptr;
}

const clap_plugin_factory_t factory = {
    [](const clap_plugin_factory_t*) { return 1u; },
    [](const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [](const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
      if (host == nullptr || id == nullptr || std::strcmp(id, descriptor.id) != 0) return nullptr;
      if (!clap_version_is_compatible(host->clap_version)) return nullptr;
      Form* form = new (std::nothrow) Form(host);
      return form != nullptr ? &form->plugin : nullptr;
    },
};

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    [](const char*) { return true; },
    [] {},
    [](const char* id) -> const void* { return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; },
};
