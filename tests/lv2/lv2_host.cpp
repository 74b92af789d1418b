#include "lv2_host.h"

#include <algorithm>
#include <stdexcept>

#include <lilv/lilv.h>

namespace lv2host {

struct Host::Lilv {
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  LilvInstance* instance = nullptr;
};

Host::Host(const std::string& bundle, const char* uri) : lilv(new Lilv) {
  lilv->world = lilv_world_new();
  const std::string folder = bundle.back() == '/' ? bundle : bundle + "/";
  LilvNode* bundleUri = lilv_new_file_uri(lilv->world, nullptr, folder.c_str());
  lilv_world_load_bundle(lilv->world, bundleUri);
  lilv_node_free(bundleUri);

  LilvNode* pluginUri = lilv_new_uri(lilv->world, uri);
  lilv->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(lilv->world), pluginUri);
  lilv_node_free(pluginUri);
  if (lilv->plugin != nullptr) lilv->instance = lilv_plugin_instantiate(lilv->plugin, 48000.0, nullptr);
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

void Host::run(uint32_t samples) { lilv_instance_run(lilv->instance, samples); }

Outputs Host::render(const Job& job) {
  if (std::none_of(job.blocks.begin(), job.blocks.end(), [](uint32_t b) { return b > 0; }))
    throw std::invalid_argument("render needs a block length above 0");
  const size_t total = job.input.size();
  Outputs out;
  // The buffers the ports see. Shared ones start with the input's samples, as an in-place
  // host's would.
  std::vector<float> input = job.input;
  out.left.assign(total, 0.0f);
  out.right.assign(total, 0.0f);
  std::vector<float> amountCv = job.amountCv;
  std::vector<float> levelCv = job.levelCv;
  float* inputBuffer = input.data();
  float* amountCvBuffer = amountCv.empty() ? nullptr : amountCv.data();
  float* levelCvBuffer = levelCv.empty() ? nullptr : levelCv.data();
  switch (job.sharing) {
  case Sharing::none: break;
  case Sharing::inputIsOutLeft:
    out.left = job.input;
    inputBuffer = out.left.data();
    break;
  case Sharing::inputIsOutRight:
    out.right = job.input;
    inputBuffer = out.right.data();
    break;
  case Sharing::cvIsOutputs:
    if (!amountCv.empty()) {
      out.left = amountCv;
      amountCvBuffer = out.left.data();
    }
    if (!levelCv.empty()) {
      out.right = levelCv;
      levelCvBuffer = out.right.data();
    }
    break;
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

} // namespace lv2host
