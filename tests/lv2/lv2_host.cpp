#include "lv2_host.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

namespace lv2host {

struct Host::Lilv {
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  LilvInstance* instance = nullptr;
};

Host::Host(const std::string& bundle, const char* uri, double rate) : lilv(new Lilv) {
  lilv->world = lilv_world_new();
  const std::string folder = bundle.back() == '/' ? bundle : bundle + "/";
  LilvNode* bundleUri = lilv_new_file_uri(lilv->world, nullptr, folder.c_str());
  lilv_world_load_bundle(lilv->world, bundleUri);
  lilv_node_free(bundleUri);

  LilvNode* pluginUri = lilv_new_uri(lilv->world, uri);
  lilv->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(lilv->world), pluginUri);
  lilv_node_free(pluginUri);
  if (lilv->plugin != nullptr) lilv->instance = lilv_plugin_instantiate(lilv->plugin, rate, nullptr);
  if (lilv->instance == nullptr) {
    lilv_world_free(lilv->world);
    delete lilv;
    throw std::runtime_error(std::string("no plugin ") + uri + " to instantiate in " + bundle);
  }
}

Host::~Host() {
  lilv_instance_free(lilv->instance);
  lilv_world_free(lilv->world);
  delete lilv;
}

uint32_t Host::port(const char* symbol) const {
  LilvNode* node = lilv_new_string(lilv->world, symbol);
  const LilvPort* port = lilv_plugin_get_port_by_symbol(lilv->plugin, node);
  lilv_node_free(node);
  if (port == nullptr) throw std::runtime_error(std::string("the plugin has no port ") + symbol);
  return lilv_port_get_index(lilv->plugin, port);
}

void Host::connect(const char* symbol, void* data) { lilv_instance_connect_port(lilv->instance, port(symbol), data); }

void Host::activate() { lilv_instance_activate(lilv->instance); }

void Host::run(uint32_t samples) { lilv_instance_run(lilv->instance, samples); }

namespace {

// What both renders start with: a check of the run lengths, silent outputs, and the buffer
// the input port sees, which is copy (a copy of input) or the output it shares; a shared
// buffer starts with the input's samples, as an in-place host's would.
float* prepareAudio(const std::vector<uint32_t>& blocks, const std::vector<float>& input, Sharing sharing,
                    std::vector<float>& copy, Outputs& out) {
  if (std::none_of(blocks.begin(), blocks.end(), [](uint32_t b) { return b > 0; }))
    throw std::invalid_argument("render needs a block length above 0");
  copy = input;
  out.left.assign(input.size(), 0.0f);
  out.right.assign(input.size(), 0.0f);
  switch (sharing) {
  case Sharing::inputIsOutLeft: out.left = input; return out.left.data();
  case Sharing::inputIsOutRight: out.right = input; return out.right.data();
  case Sharing::none:
  case Sharing::cvIsOutputs: break;
  }
  return copy.data();
}

} // namespace

Outputs Host::render(const Job& job) {
  const size_t total = job.input.size();
  Outputs out;
  std::vector<float> input;
  float* inputBuffer = prepareAudio(job.blocks, job.input, job.sharing, input, out);
  // The CV buffers; shared ones start with the CV's samples.
  std::vector<float> amountCv = job.amountCv;
  std::vector<float> levelCv = job.levelCv;
  float* amountCvBuffer = amountCv.empty() ? nullptr : amountCv.data();
  float* levelCvBuffer = levelCv.empty() ? nullptr : levelCv.data();
  if (job.sharing == Sharing::cvIsOutputs) {
    if (!amountCv.empty()) {
      out.left = amountCv;
      amountCvBuffer = out.left.data();
    }
    if (!levelCv.empty()) {
      out.right = levelCv;
      levelCvBuffer = out.right.data();
    }
  }

  float amount = job.amount, level = job.level, mode = job.mode;
  connect("amount", &amount);
  connect("level", &level);
  connect("mode", &mode);
  lilv_instance_activate(lilv->instance);
  size_t done = 0;
  for (size_t call = 0; done < total; ++call) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(job.blocks[call % job.blocks.size()], total - done));
    // Connected anew at every run, at the run's first sample, as hosts with one long
    // buffer do; an unconnected port stays null.
    connect("input", inputBuffer + done);
    connect("out_left", out.left.data() + done);
    connect("out_right", out.right.data() + done);
    connect("amount_cv", amountCvBuffer ? amountCvBuffer + done : nullptr);
    connect("level_cv", levelCvBuffer ? levelCvBuffer + done : nullptr);
    run(length);
    done += length;
  }
  lilv_instance_deactivate(lilv->instance);
  return out;
}

Outputs Host::render(const ControlJob& job) {
  const size_t total = job.input.size();
  Outputs out;
  std::vector<float> input;
  float* inputBuffer = prepareAudio(job.blocks, job.input, job.sharing, input, out);
  if (job.sharing == Sharing::cvIsOutputs) throw std::invalid_argument("a plugin without CV ports shares no CV buffer");

  // One float per control port, where the port reads it; a change writes it between runs.
  std::vector<std::pair<std::string, float>> controls = job.controls;
  for (auto& control : controls) connect(control.first.c_str(), &control.second);
  const auto valueOf = [&controls](const std::string& symbol) -> float& {
    for (auto& control : controls)
      if (control.first == symbol) return control.second;
    throw std::invalid_argument("a change names a control the job does not set: " + symbol);
  };

  float latency = -1.0f;
  bool reportsLatency = true;
  try {
    connect("latency", &latency);
  } catch (const std::runtime_error&) {
    reportsLatency = false;
  }
  lilv_instance_activate(lilv->instance);
  size_t done = 0, nextChange = 0;
  for (size_t call = 0; done < total; ++call) {
    while (nextChange < job.changes.size() && job.changes[nextChange].at <= done) {
      valueOf(job.changes[nextChange].symbol) = job.changes[nextChange].value;
      ++nextChange;
    }
    size_t length = std::min<size_t>(job.blocks[call % job.blocks.size()], total - done);
    if (nextChange < job.changes.size()) length = std::min(length, job.changes[nextChange].at - done);
    connect("input", inputBuffer + done);
    connect("out_left", out.left.data() + done);
    connect("out_right", out.right.data() + done);
    run(static_cast<uint32_t>(length));
    done += length;
    if (reportsLatency) out.latency.push_back(latency);
    out.runEnds.push_back(done);
  }
  lilv_instance_deactivate(lilv->instance);
  return out;
}

namespace {

// The URIDs lilv's state needs: each URI's place in a list, from 1.
LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
  auto* uris = static_cast<std::vector<std::string>*>(handle);
  for (size_t i = 0; i < uris->size(); ++i)
    if ((*uris)[i] == uri) return static_cast<LV2_URID>(i + 1);
  uris->push_back(uri);
  return static_cast<LV2_URID>(uris->size());
}

struct PresetValues {
  Preset* preset;
  LV2_URID floatType;
};

void takeValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
  // Called from lilv's C code, so nothing is thrown here: a value of another type is NaN.
  auto* into = static_cast<PresetValues*>(data);
  float v = std::numeric_limits<float>::quiet_NaN();
  if (type == into->floatType && size == sizeof(float)) std::memcpy(&v, value, sizeof v);
  into->preset->values.emplace_back(symbol, v);
}

} // namespace

std::vector<Preset> Host::presets() const {
  std::vector<std::string> uris;
  LV2_URID_Map map{&uris, mapUri};
  LilvNode* presetClass = lilv_new_uri(lilv->world, LV2_PRESETS__Preset);
  LilvNodes* related = lilv_plugin_get_related(lilv->plugin, presetClass);
  lilv_node_free(presetClass);
  std::vector<Preset> found;
  LILV_FOREACH(nodes, i, related) {
    const LilvNode* node = lilv_nodes_get(related, i);
    lilv_world_load_resource(lilv->world, node);
    LilvState* state = lilv_state_new_from_world(lilv->world, &map, node);
    if (state == nullptr) continue;
    Preset preset;
    preset.uri = lilv_node_as_uri(node);
    const char* label = lilv_state_get_label(state);
    preset.label = label != nullptr ? label : "";
    PresetValues into{&preset, mapUri(&uris, LV2_ATOM__Float)};
    lilv_state_emit_port_values(state, takeValue, &into);
    lilv_state_free(state);
    found.push_back(preset);
  }
  lilv_nodes_free(related);
  return found;
}

Host::Range Host::range(const char* symbol) const {
  LilvNode* node = lilv_new_string(lilv->world, symbol);
  const LilvPort* port = lilv_plugin_get_port_by_symbol(lilv->plugin, node);
  lilv_node_free(node);
  if (port == nullptr) throw std::runtime_error(std::string("the plugin has no port ") + symbol);
  LilvNode *fallback = nullptr, *minimum = nullptr, *maximum = nullptr;
  lilv_port_get_range(lilv->plugin, port, &fallback, &minimum, &maximum);
  const auto value = [](LilvNode* n) {
    const float v = n != nullptr ? lilv_node_as_float(n) : 0.0f;
    lilv_node_free(n);
    return v;
  };
  Range r;
  r.minimum = value(minimum);
  r.maximum = value(maximum);
  r.fallback = value(fallback);
  return r;
}

} // namespace lv2host
