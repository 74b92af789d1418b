// The DAW form as a VST3 plugin: one object that is component, processor, controller and
// the presets' unit, a thin adapter over the engine. Parameter points are taken at their
// sample offsets by running the engine up to each one, which gives the same bits for any
// split; a change of latency is announced from the main thread where it learns of one. On
// Linux its editor is the window (ui/window_client.h, where its library is installed) in the
// host's X11 window, drawn on the host's run loop's timer; elsewhere hosts show their own
// controls.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "engine/meters.h"
#include "formats/handoff.h"
#include "formats/parameters.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/unit.h"
#include "vst3/identity.h"
#include "vst3/utf16.h"
#if defined(OMBRELUNE_WINDOW)
#include "travesty/view.h"
#include "ui/window_client.h"
#endif

namespace {

// The presets' program change: not automatable, not saved; a point of it sets Amount, Gain,
// Invert and Mode to the preset's.
constexpr v3_param_id presetParameter = formats::parameterCount;
// Differs from -1, which VST3 uses for no program list. unitTable names this list for the root
// unit, the unit parameterInfo gives the Preset parameter.
constexpr int32_t presetList = 1;
constexpr int32_t rootUnit = 0;

// The one arrangement accepted: a mono input bus and a stereo output bus. process() reads channel
// 0 of the input and writes channels 0 and 1 of the output, after checking the counts for itself.
constexpr v3_speaker_arrangement monoIn = V3_SPEAKER_M;
constexpr v3_speaker_arrangement stereoOut = V3_SPEAKER_L | V3_SPEAKER_R;

// Queues of one block read at once; a host sends one per parameter it changes.
constexpr int32_t maxQueues = 32;

struct Form;

// What a query answers: the interface found, with a reference for the caller, or none.
template <class Object> v3_result answer(Object& object, void* found, void** out) {
  *out = found;
  if (found == nullptr) return V3_NO_INTERFACE;
  object.ref();
  return V3_OK;
}

// Each interface is a pointer to its table, a member of Form: the object an interface
// pointer belongs to is found from the member's offset.
template <size_t offset> Form* formOf(void* self) {
  // self is the address of the member, so taking away the member's offset gives the start of the
  // Form. With 8-byte pointers controller lies at offset 16, and an address 16 bytes in leads back
  // to 0. The offset used must be that of the table the call came through.
  return reinterpret_cast<Form*>(static_cast<char*>(self) - offset);
}

// Counted by references and deleted by its last unref(). controllerValues belongs to the main
// thread, audio and controls to the audio thread; parameter values cross between them through
// shared and factorEntry, and the meters' levels go back through levels.
struct Form {
  // The address of each of these four members is the interface pointer a host holds. makeForm()
  // fills them before the object is handed out.
  const v3_component_cpp* component;
  const v3_audio_processor_cpp* processor;
  const v3_edit_controller_cpp* controller;
  const v3_unit_information_cpp* units;

  // Starts at one, the creator's own reference, which the factory gives up after its query.
  std::atomic<uint32_t> references{1};
  // Main thread.
  v3_component_handler** handler = nullptr;
  formats::Values controllerValues = formats::Values::defaults();
  double rate = 44100.0;
  // Null until the first activation, which builds it for the rate set by then; process() answers
  // V3_NOT_INITIALIZED while it is null.
  engine::Engine* engine = nullptr;
  double engineRate = 0.0;
  // Both threads: each value as last set on either side (the audio thread takes a whole
  // state published here at its next block), and the factor most lately chosen, whose
  // latency the host is told.
  formats::SharedValues shared;
  // The plain value of the oversampling parameter. It is atomic because apply() writes it on the
  // audio thread while chooseFactor() and latency() use it from the main thread.
  std::atomic<double> factorEntry{0.0};
  formats::MeterLevels levels;
  // Audio thread.
  engine::Meters* meters = nullptr;
  formats::Values audio = formats::Values::defaults();
  // Derived from audio, so it has to be computed again after each change to audio; the engine is
  // given only this.
  engine::Controls controls = audio.controls();

  ~Form() {
    delete meters;
    delete engine;
    if (handler != nullptr) v3_cpp_obj_unref(handler);
  }

  uint32_t ref() { return ++references; }
  uint32_t unref() {
    // Kept in a local, because the object no longer exists after delete this and its counter can't
    // be read for the return value.
    const uint32_t left = --references;
    if (left == 0) delete this;
    return left;
  }

  // The base interfaces and the component share one member address, since the component's table
  // begins with the base calls. A host that asks for v3_funknown through any of the four tables
  // gets the same pointer, by which it can tell that they are one object.
  v3_result query(const v3_tuid iid, void** object) {
    void* found = nullptr;
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
        v3_tuid_match(iid, v3_component_iid))
      found = &component;
    else if (v3_tuid_match(iid, v3_audio_processor_iid)) found = &processor;
    else if (v3_tuid_match(iid, v3_edit_controller_iid)) found = &controller;
    else if (v3_tuid_match(iid, v3_unit_information_iid)) found = &units;
    return answer(*this, found, object);
  }

  int32_t latency() const {
    // All values but the factor stay at their defaults, so that the latency can be asked for
    // without touching controllerValues or audio, each of which belongs to one thread.
    formats::Values v = formats::Values::defaults();
    // Relaxed is enough: the number stands alone and no other data is published through it.
    v.plain[formats::PARAM_OVERSAMPLING] = factorEntry.load(std::memory_order_relaxed);
    return formats::latencyOf(v);
  }

  void restart(int32_t flags) {
    // Without a handler from the host there is nobody to tell, and the request is dropped.
    if (handler != nullptr) v3_cpp_obj(handler)->restart_component(handler, flags);
  }

  // On the main thread: the factor chosen, and the host told when its latency differs.
  void chooseFactor(double entry) {
    // Read before the store, or there would be nothing to compare with. Latencies are compared and
    // not entries, so two factors of equal latency cause no restart.
    const int32_t before = latency();
    factorEntry.store(entry, std::memory_order_relaxed);
    if (latency() != before) restart(V3_RESTART_LATENCY_CHANGED);
  }

  // State from the host, for the processor and the controller alike.
  v3_result setState(v3_bstream** stream) {
    if (stream == nullptr) return V3_INVALID_ARG;
    // One byte more than a state, to tell a longer one from this version's.
    uint8_t bytes[formats::stateSize + 1];
    int32_t size = 0;
    // A stream may deliver the state in pieces, so reading goes on until the buffer is full, a
    // read fails or a read brings no bytes. How many bytes came is then for readState to judge.
    while (size < static_cast<int32_t>(sizeof bytes)) {
      int32_t read = 0;
      if (v3_cpp_obj(stream)->read(stream, bytes + size, static_cast<int32_t>(sizeof bytes) - size, &read) != V3_OK)
        break;
      if (read <= 0) break;
      size += read;
    }
    formats::Values v;
    // Decoded into a local first: a state that is refused leaves the present values and the factor
    // as they were.
    if (!formats::readState(bytes, static_cast<size_t>(size), v)) return V3_FALSE;
    // The values are in place for both threads before chooseFactor, which may call the host; a
    // host that asks for values or latency from within that call gets the new ones.
    shared.publish(v);
    controllerValues = v;
    chooseFactor(v.plain[formats::PARAM_OVERSAMPLING]);
    return V3_OK;
  }

  v3_result getState(v3_bstream** stream) {
    if (stream == nullptr) return V3_INVALID_ARG;
    uint8_t bytes[formats::stateSize];
    // Taken from shared and not from controllerValues, so that changes the audio thread made by
    // automation are saved as well.
    formats::writeState(shared.load(), bytes);
    // A stream may accept fewer bytes than offered, so the rest is offered again from done. A
    // write of zero bytes counts as failure, which keeps the loop from running for ever.
    for (int32_t done = 0; done < static_cast<int32_t>(sizeof bytes);) {
      int32_t written = 0;
      if (v3_cpp_obj(stream)->write(stream, bytes + done, static_cast<int32_t>(sizeof bytes) - done, &written) !=
              V3_OK ||
          written <= 0)
        return V3_FALSE;
      done += written;
    }
    return V3_OK;
  }

  // Audio thread: one parameter's value from a point. A preset's values go back to the
  // host as the processor's own changes, so that what it shows and saves follows.
  void apply(v3_param_id id, double normalized, int32_t offset, v3_param_changes** out) {
    // The preset's id is one past the last parameter's, so it is handled before the lookup by id
    // and before anything indexes plain with it.
    if (id == presetParameter) {
      // The preset is laid over the present values, then all of them are stored in shared, so that
      // a save right after the change holds the preset's.
      formats::apply(formats::preset(presetIndex(normalized)), audio);
      for (uint32_t i = 0; i < formats::parameterCount; ++i) shared.set(i, audio.plain[i]);
      for (v3_param_id changed : {formats::PARAM_AMOUNT, formats::PARAM_GAIN, formats::PARAM_INVERT, formats::PARAM_MODE})
        report(out, changed, offset, formats::normalizedOf(formats::parameter(changed), audio.plain[changed]));
    } else {
      const formats::Parameter* p = formats::parameterById(id);
      // An id that isn't a parameter's changes nothing, and controls need not be computed again.
      if (p == nullptr) return;
      audio.plain[id] = formats::plainOf(*p, normalized);
      shared.set(id, audio.plain[id]);
      // Only stored here. Telling the host of a new latency is a call for the main thread, which
      // chooseFactor() makes.
      if (id == formats::PARAM_OVERSAMPLING) factorEntry.store(audio.plain[id], std::memory_order_relaxed);
    }
    controls = audio.controls();
  }

  static void report(v3_param_changes** out, v3_param_id id, int32_t offset, double normalized) {
    if (out == nullptr) return;
    // The call takes the id by address, so it gets a copy. index first receives the queue's
    // position and then the point's; neither is used.
    v3_param_id asked = id;
    int32_t index = 0;
    v3_param_value_queue** q = v3_cpp_obj(out)->add_param_data(out, &asked, &index);
    // A host that gives no queue loses only this report; the value itself has already been
    // applied.
    if (q != nullptr) v3_cpp_obj(q)->add_point(q, offset, normalized, &index);
  }

  v3_result process(v3_process_data* data) {
    // A state loaded by the host is taken before the block's points are read, so that those points
    // land on top of it. This also comes before the engine is tested, so a published state is
    // taken up even when there is no engine yet.
    formats::Values loaded;
    if (shared.take(loaded)) {
      audio = loaded;
      controls = audio.controls();
    }
    if (engine == nullptr) return V3_NOT_INITIALIZED;
    // The queues, and how far each has been read.
    v3_param_value_queue** queues[maxQueues];
    // Fixed arrays on the stack, since allocating memory could stall the audio thread. Queues
    // beyond maxQueues are not read.
    int32_t points[maxQueues], next[maxQueues];
    int32_t queueCount = 0;
    if (data->input_params != nullptr) {
      const int32_t n = v3_cpp_obj(data->input_params)->get_param_count(data->input_params);
      for (int32_t i = 0; i < n && queueCount < maxQueues; ++i) {
        v3_param_value_queue** q = v3_cpp_obj(data->input_params)->get_param_data(data->input_params, i);
        // Null queues are skipped without using up a place, so the entries below queueCount can be
        // called without a test.
        if (q == nullptr) continue;
        queues[queueCount] = q;
        points[queueCount] = v3_cpp_obj(q)->get_point_count(q);
        next[queueCount] = 0;
        ++queueCount;
      }
    }
    // A negative count is treated as an empty block.
    const int32_t frames = data->nframes > 0 ? data->nframes : 0;
    const float* in = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    // A host may send a block of no frames, and possibly no buffers, just to pass parameter
    // changes. The buffers are therefore checked only when there are samples; otherwise the
    // pointers stay null and the points are still applied.
    if (frames > 0) {
      if (data->symbolic_sample_size != V3_SAMPLE_32 || data->num_input_buses < 1 || data->num_output_buses < 1 ||
          data->inputs == nullptr || data->outputs == nullptr || data->inputs[0].num_channels < 1 ||
          data->outputs[0].num_channels < 2 || data->inputs[0].channel_buffers_32 == nullptr ||
          data->outputs[0].channel_buffers_32 == nullptr || data->inputs[0].channel_buffers_32[0] == nullptr ||
          data->outputs[0].channel_buffers_32[0] == nullptr || data->outputs[0].channel_buffers_32[1] == nullptr)
        return V3_INVALID_ARG;
      in = data->inputs[0].channel_buffers_32[0];
      left = data->outputs[0].channel_buffers_32[0];
      right = data->outputs[0].channel_buffers_32[1];
      // No output channel is flagged silent, so the host doesn't skip what is written here.
      data->outputs[0].channel_silence_bitset = 0;
    }
    // The block's peaks, found by the engine in each piece, for a window that watches.
    const bool metered = frames > 0 && meters != nullptr && levels.watched();
    engine::Peaks blockPeaks;
    // Null when no window watches, which spares the level calculation below as well.
    engine::Peaks* const peaks = metered ? &blockPeaks : nullptr;
    int32_t done = 0;
    // Each round finds the next sample that has a point, runs the engine up to it and applies
    // every point there. With 64 frames, points at 0 and 32 in one queue and at 32 and 100 in
    // another: the first is applied at 0, the engine runs 32 samples, both points at 32 are
    // applied, it runs 32 more, and the last is applied at 64.
    while (true) {
      // The earliest point not yet taken, over every queue.
      int32_t at = -1;
      for (int32_t q = 0; q < queueCount; ++q) {
        if (next[q] >= points[q]) continue;
        int32_t offset = 0;
        double value = 0.0;
        if (v3_cpp_obj(queues[q])->get_point(queues[q], next[q], &offset, &value) != V3_OK) {
          // A queue whose point can't be read is marked as finished. Left as it was, it would be
          // asked for the same point in every round.
          next[q] = points[q];
          continue;
        }
        // Offsets are held between done and frames. A point that lies before samples already
        // processed takes effect at once, and one beyond the block at its end, so the lengths
        // passed to the engine can't be negative.
        offset = offset < done ? done : offset > frames ? frames : offset;
        if (at < 0 || offset < at) at = offset;
      }
      // No queue has a point left; what remains of the block is run after the loop.
      if (at < 0) break;
      // Skipped when the point lies at the current position, as at sample 0 or for one that was
      // clamped up to done.
      if (at > done) {
        engine->process(controls, in + done, left + done, right + done, static_cast<uint32_t>(at - done), peaks);
        done = at;
      }
      // Every point at this sample, in queue order.
      for (int32_t q = 0; q < queueCount; ++q) {
        // done now equals at, so the clamp gives the point that was found the same offset as
        // before. At least that one point is taken in each round, and so the loop ends.
        while (next[q] < points[q]) {
          int32_t offset = 0;
          double value = 0.0;
          v3_cpp_obj(queues[q])->get_point(queues[q], next[q], &offset, &value);
          if ((offset < done ? done : offset > frames ? frames : offset) != at) break;
          apply(v3_cpp_obj(queues[q])->get_param_id(queues[q]), value, at, data->output_params);
          ++next[q];
        }
      }
    }
    // The rest of the block with the last values. The length is 0 when the last point lay at the
    // block's end or the block was empty.
    engine->process(controls, in + done, left + done, right + done, static_cast<uint32_t>(frames - done), peaks);
    if (metered) {
      float db[3];
      float* const places[3] = {&db[0], &db[1], &db[2]};
      meters->take(blockPeaks, static_cast<uint32_t>(frames), places);
      // The levels are stored once per block, from the peaks of all its pieces together, where
      // WindowClient::meter picks them up by the same index.
      for (int m = 0; m < 3; ++m) levels.store(m, db[m]);
    }
    return V3_OK;
  }

  // Main thread: the controller's side of a parameter.
  v3_result setNormalized(v3_param_id id, double normalized) {
    // A preset chosen: the host sends the same point to the processor, which reports the
    // values back. (A restart from here would re-enter a host that holds a lock around it.)
    if (id == presetParameter) {
      formats::apply(formats::preset(presetIndex(normalized)), controllerValues);
      // Stored in shared too, so that a save before the processor has run holds the preset's
      // values.
      for (uint32_t i = 0; i < formats::parameterCount; ++i) shared.set(i, controllerValues.plain[i]);
      return V3_OK;
    }
    const formats::Parameter* p = formats::parameterById(id);
    if (p == nullptr) return V3_INVALID_ARG;
    // Converted to the plain value first: both the controller's copy and shared hold plain values,
    // and the host's normalized number isn't kept.
    controllerValues.plain[id] = formats::plainOf(*p, normalized);
    // The state saved holds each value as last set on either side: a host may save before
    // the processor has run with what it set.
    shared.set(id, controllerValues.plain[id]);
    // Comes after the values are stored, since it may call back into the host.
    if (id == formats::PARAM_OVERSAMPLING) chooseFactor(controllerValues.plain[id]);
    return V3_OK;
  }

  static uint32_t presetIndex(double normalized) {
    const double n = normalized < 0.0 ? 0.0 : normalized > 1.0 ? 1.0 : normalized;
    // Splits 0..1 into presetCount equal parts. With 4 presets, 0.5 gives 2 and 0.7 gives 2.8, cut
    // to 2. Only 1.0 would give 4, one past the end, and the next line brings it back to 3.
    const uint32_t i = static_cast<uint32_t>(n * formats::presetCount);
    return i < formats::presetCount ? i : formats::presetCount - 1;
  }

  v3_result parameterInfo(int32_t index, v3_param_info* info) {
    // An index equal to parameterCount is valid: it is the preset parameter, which the
    // controller's count includes by its + 1.
    if (index < 0 || index > static_cast<int32_t>(formats::parameterCount)) return V3_INVALID_ARG;
    // Zeroing ends the strings and supplies what isn't set below. For the preset it leaves the
    // default at 0, which presetIndex() turns into the first preset.
    std::memset(info, 0, sizeof *info);
    info->unit_id = rootUnit;
    if (index == static_cast<int32_t>(presetParameter)) {
      info->param_id = presetParameter;
      utf16::copy("Preset", info->title);
      utf16::copy("Preset", info->short_title);
      info->step_count = formats::presetCount - 1;
      info->flags = V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_LIST;
      return V3_OK;
    }
    const formats::Parameter& p = formats::parameter(static_cast<uint32_t>(index));
    info->param_id = p.id;
    utf16::copy(p.name, info->title);
    utf16::copy(p.shortName, info->short_title);
    utf16::copy(p.unit, info->units);
    // VST3 counts the steps between values and not the values: a switch with 2 entries has 1 step,
    // a list of 5 has 4, and 0 means continuous.
    info->step_count = p.kind == formats::Kind::continuous ? 0 : static_cast<int32_t>(p.entryCount) - 1;
    info->default_normalised_value = formats::normalizedOf(p, p.fallback);
    info->flags = V3_PARAM_CAN_AUTOMATE;
    if (p.kind == formats::Kind::list) info->flags |= V3_PARAM_IS_LIST;
    if (p.id == formats::PARAM_BYPASS) info->flags |= V3_PARAM_IS_BYPASS;
    return V3_OK;
  }

  v3_result textOf(v3_param_id id, double normalized, v3_str_128 out) {
    if (id == presetParameter) {
      utf16::copy(formats::preset(presetIndex(normalized)).name, out);
      return V3_OK;
    }
    const formats::Parameter* p = formats::parameterById(id);
    char text[128];
    // The text is made from the value after conversion to plain, so the host shows what the plugin
    // would use for this position and not the raw normalized number.
    if (p == nullptr || !formats::textOf(*p, formats::plainOf(*p, normalized), text, sizeof text)) return V3_INVALID_ARG;
    utf16::copy(text, out);
    return V3_OK;
  }

  v3_result valueOf(v3_param_id id, const int16_t* typed, double* normalized) {
    const formats::Parameter* p = formats::parameterById(id);
    char text[128];
    double plain = 0.0;
    // Each test protects the next: typed is not read if the id is unknown, and text is parsed only
    // if the conversion to UTF-8 succeeded. normalized is written only on success.
    if (p == nullptr || typed == nullptr || !utf16::toUtf8(typed, text, sizeof text) ||
        !formats::valueOfText(*p, text, &plain))
      return V3_INVALID_ARG;
    *normalized = formats::normalizedOf(*p, plain);
    return V3_OK;
  }
};

#if defined(OMBRELUNE_WINDOW)
// The editor: an object of its own, as the format has it, holding a reference to the form.
// The host sets its frame, attaches it to an X11 window, sizes and scales it, and runs its
// timer on the host's run loop.
struct Editor;
// Declared ahead because each Editor stores the addresses of these tables, while the tables' own
// functions need Editor to be complete.
extern const v3_plugin_view_cpp viewTable;
extern const v3_plugin_view_content_scale_cpp scaleTable;
extern const v3_timer_handler_cpp timerTable;

// The editor's interfaces, each a pointer to its table as the format has them.
struct EditorInterfaces {
  const v3_plugin_view_cpp* view;
  const v3_plugin_view_content_scale_cpp* scale;
  const v3_timer_handler_cpp* timer;
  // Leads from the interface block back to its Editor. Editor has virtual functions, and offsetof
  // isn't guaranteed for such a type, so the offset is taken within this plain struct and the last
  // step follows this pointer.
  Editor* editor;
};
template <size_t offset> Editor* editorAt(void* self) {
  // Two steps: from the member's address back to the start of the block, then through its editor
  // pointer.
  return reinterpret_cast<EditorInterfaces*>(static_cast<char*>(self) - offset)->editor;
}

// Counted by references like the Form. As a ui::FormEditor it receives the user's gestures from
// WindowClient, and through the three interface tables it receives the host's calls.
struct Editor final : ui::FormEditor {
  explicit Editor(Form* f) : form(f), window(*this, f->shared, f->levels) { form->ref(); }
  ~Editor() {
    removed();
    setFrame(nullptr);
    form->unref();
  }

  uint32_t ref() { return ++references; }
  uint32_t unref() {
    const uint32_t left = --references;
    if (left == 0) delete this;
    return left;
  }
  v3_result query(const v3_tuid iid, void** object) {
    void* found = nullptr;
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_view_iid)) found = &interfaces.view;
    else if (v3_tuid_match(iid, v3_plugin_view_content_scale_iid)) found = &interfaces.scale;
    else if (v3_tuid_match(iid, v3_timer_handler_iid)) found = &interfaces.timer;
    return answer(*this, found, object);
  }

  static bool ours(const char* type) { return type != nullptr && std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) == 0; }

  // Embedded in an X11 window only, and only with the host's run loop to draw on.
  v3_result attached(void* parent, const char* type) {
    // A second attach while the window is open is refused. The frame must have been set before,
    // since the run loop is asked of it.
    if (!ours(type) || parent == nullptr || window.isOpen() || frame == nullptr) return V3_FALSE;
    void* found = nullptr;
    if ((*reinterpret_cast<v3_funknown**>(frame))->query_interface(frame, v3_run_loop_iid, &found) != V3_OK ||
        found == nullptr)
      return V3_FALSE;
    // The query came with a reference, which loop now owns and removed() gives back.
    loop = static_cast<v3_run_loop**>(found);
    uint32_t w = 0, h = 0;
    // The size before opening is kept to compare with the size after it.
    window.size(w, h);
    // The timer is registered only once the window is open. If either step fails, removed() closes
    // the window and releases the loop, so a later attach starts afresh.
    if (!window.open(reinterpret_cast<uintptr_t>(parent)) ||
        v3_cpp_obj(loop)->register_timer(loop, timerHandler(), idleMs) != V3_OK) {
      removed();
      return V3_FALSE;
    }
    // The X server's scale where the host gave none: the host hears of the size it makes.
    uint32_t openW = 0, openH = 0;
    window.size(openW, openH);
    if (openW != w || openH != h) askResize();
    return V3_OK;
  }
  v3_result removed() {
    // The timer is taken off before the loop's reference is given back, since the loop might not
    // outlive it. After a first call loop is null, so a repeated one goes straight to
    // window.close().
    if (loop != nullptr) {
      if (window.isOpen()) v3_cpp_obj(loop)->unregister_timer(loop, timerHandler());
      v3_cpp_obj_unref(loop);
      loop = nullptr;
    }
    window.close();
    return V3_OK;
  }
  void setFrame(v3_plugin_frame** f) {
    // The new frame is referenced before the old one is released. If the host passes the same
    // frame again, its count doesn't touch zero in between.
    if (f != nullptr) v3_cpp_obj_ref(f);
    if (frame != nullptr) v3_cpp_obj_unref(frame);
    frame = f;
  }
  v3_result size(v3_view_rect* rect) const {
    if (rect == nullptr) return V3_INVALID_ARG;
    uint32_t w = 0, h = 0;
    window.size(w, h);
    *rect = v3_view_rect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return V3_OK;
  }
  v3_result constrain(v3_view_rect* rect) const {
    if (rect == nullptr) return V3_INVALID_ARG;
    // An empty or reversed rectangle counts as size 0, as the subtraction would otherwise wrap to
    // a huge unsigned number. adjust then replaces the size with one the window takes.
    uint32_t w = rect->right > rect->left ? static_cast<uint32_t>(rect->right - rect->left) : 0;
    uint32_t h = rect->bottom > rect->top ? static_cast<uint32_t>(rect->bottom - rect->top) : 0;
    window.adjust(w, h);
    // The top left corner stays where it is and the other two edges move: with left at 10 and an
    // adjusted width of 500, right becomes 510.
    rect->right = rect->left + static_cast<int32_t>(w);
    rect->bottom = rect->top + static_cast<int32_t>(h);
    return V3_OK;
  }
  v3_result resized(v3_view_rect* rect) {
    if (rect == nullptr) return V3_INVALID_ARG;
    // Rewrites the host's own rectangle, so that it holds the size the window is given and right
    // and bottom are no less than what adjust allows.
    constrain(rect);
    window.resize(static_cast<uint32_t>(rect->right - rect->left), static_cast<uint32_t>(rect->bottom - rect->top));
    return V3_OK;
  }
  v3_result rescale(float factor) {
    uint32_t w = 0, h = 0;
    window.size(w, h);
    window.setScale(factor);
    uint32_t now = 0, nowH = 0;
    window.size(now, nowH);
    // The host is asked only when the window is open and its pixel size did change. Before that,
    // size() already gives the new numbers to a host that asks.
    if (window.isOpen() && (now != w || nowH != h)) askResize();
    return V3_OK;
  }
  void askResize() {
    // resize_view is a request: the host answers it by calling back into resized() with the size
    // it grants.
    if (frame == nullptr) return;
    v3_view_rect rect{};
    size(&rect);
    v3_cpp_obj(frame)->resize_view(frame, viewHandle(), &rect);
  }
  // The interface pointer is the address of the table pointer within interfaces, the same address
  // query() gives out, so the two can be compared.
  v3_plugin_view** viewHandle() { return static_cast<v3_plugin_view**>(static_cast<void*>(&interfaces.view)); }
  v3_timer_handler** timerHandler() { return static_cast<v3_timer_handler**>(static_cast<void*>(&interfaces.timer)); }

  // The user's changes, as a controller's editor makes them: to the host inside an edit,
  // and to the controller's own values.
  void beginEdit(uint32_t id) override {
    if (form->handler != nullptr) v3_cpp_obj(form->handler)->begin_edit(form->handler, id);
  }
  void performEdit(uint32_t id, double plain) override {
    // The value on the parameter's grid, so that the host is sent what the controller keeps.
    const formats::Parameter& p = formats::parameter(id);
    const double normalized = formats::normalizedOf(p, formats::plainOf(p, formats::normalizedOf(p, plain)));
    // The controller's value is set before the host hears of it, so a host that reads the
    // parameter during perform_edit finds the new one. The audio thread gets the change as a point
    // from the host.
    form->setNormalized(id, normalized);
    if (form->handler != nullptr) v3_cpp_obj(form->handler)->perform_edit(form->handler, id, normalized);
  }
  void endEdit(uint32_t id) override {
    if (form->handler != nullptr) v3_cpp_obj(form->handler)->end_edit(form->handler, id);
  }

  // In milliseconds, which makes about 33 calls a second to read events and redraw.
  static constexpr uint64_t idleMs = 30;
  EditorInterfaces interfaces{&viewTable, &scaleTable, &timerTable, this};
  // This first reference is the one editorOf() passes on to the host with the view.
  std::atomic<uint32_t> references{1};
  Form* form;
  ui::WindowClient window;
  v3_plugin_frame** frame = nullptr;
  v3_run_loop** loop = nullptr;
};

// Relies on the lambdas naming their first parameter self. The member named must be the one whose
// table the lambda stands in, or the offset leads to a wrong address.
#define EDITOR(member) editorAt<offsetof(EditorInterfaces, member)>(self)

// The entries are filled by position, as in the tables that follow, so their order must be that of
// the interface.
const v3_plugin_view_cpp viewTable = {
    {
        [](void* self, const v3_tuid iid, void** object) { return EDITOR(view)->query(iid, object); },
        [](void* self) { return EDITOR(view)->ref(); },
        [](void* self) { return EDITOR(view)->unref(); },
    },
    {
        [](void*, const char* type) -> v3_result { return Editor::ours(type) ? V3_TRUE : V3_FALSE; },
        [](void* self, void* parent, const char* type) { return EDITOR(view)->attached(parent, type); },
        [](void* self) { return EDITOR(view)->removed(); },
        // The window reads its own wheel and keys from the X server.
        [](void*, float) -> v3_result { return V3_FALSE; },
        [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; },
        [](void*, int16_t, int16_t, int16_t) -> v3_result { return V3_FALSE; },
        [](void* self, v3_view_rect* rect) { return EDITOR(view)->size(rect); },
        [](void* self, v3_view_rect* rect) { return EDITOR(view)->resized(rect); },
        [](void*, v3_bool) -> v3_result { return V3_OK; },
        [](void* self, v3_plugin_frame** frame) -> v3_result {
          EDITOR(view)->setFrame(frame);
          return V3_OK;
        },
        [](void*) -> v3_result { return V3_TRUE; },
        [](void* self, v3_view_rect* rect) { return EDITOR(view)->constrain(rect); },
    },
};

const v3_plugin_view_content_scale_cpp scaleTable = {
    {
        [](void* self, const v3_tuid iid, void** object) { return EDITOR(scale)->query(iid, object); },
        [](void* self) { return EDITOR(scale)->ref(); },
        [](void* self) { return EDITOR(scale)->unref(); },
    },
    {
        [](void* self, float factor) { return EDITOR(scale)->rescale(factor); },
    },
};

// The host's run loop calls this table's last entry every idleMs. That call is the window's only
// drive from here: events are handled and drawing is done within it.
const v3_timer_handler_cpp timerTable = {
    {
        [](void* self, const v3_tuid iid, void** object) { return EDITOR(timer)->query(iid, object); },
        [](void* self) { return EDITOR(timer)->ref(); },
        [](void* self) { return EDITOR(timer)->unref(); },
    },
    {
        [](void* self) { EDITOR(timer)->window.idle(); },
    },
};

#undef EDITOR

// Only the view named "editor" exists; any other name gets null.
v3_plugin_view** editorOf(Form* form, const char* name) {
  if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
  Editor* e = new (std::nothrow) Editor(form);
  if (e == nullptr) return nullptr;
  // Without the window's library the host shows its own controls.
  if (!e->window.ok()) {
    // Drops the sole reference, which deletes the editor and with it gives back its reference to
    // the form.
    e->unref();
    return nullptr;
  }
  return e->viewHandle();
}
#else
// No window here: hosts show their own controls.
v3_plugin_view** editorOf(Form*, const char*) { return nullptr; }
#endif

// The interface tables: thin calls onto the object.
#define FORM(member) formOf<offsetof(Form, member)>(self)

// FORM(component) must be used throughout this table, since the pointer a host passes to it is the
// address of Form::component.
const v3_component_cpp componentTable = {
    {
        [](void* self, const v3_tuid iid, void** object) { return FORM(component)->query(iid, object); },
        [](void* self) { return FORM(component)->ref(); },
        [](void* self) { return FORM(component)->unref(); },
    },
    {
        [](void*, v3_funknown**) -> v3_result { return V3_OK; },
        [](void*) -> v3_result { return V3_OK; },
    },
    {
        // The controller is this object: no class of its own.
        [](void*, v3_tuid) -> v3_result { return V3_NOT_IMPLEMENTED; },
        [](void*, int32_t) -> v3_result { return V3_OK; },
        [](void*, int32_t type, int32_t) -> int32_t { return type == V3_AUDIO ? 1 : 0; },
        [](void*, int32_t type, int32_t direction, int32_t index, v3_bus_info* info) -> v3_result {
          if (type != V3_AUDIO || index != 0 || info == nullptr) return V3_INVALID_ARG;
          std::memset(info, 0, sizeof *info);
          info->media_type = V3_AUDIO;
          info->direction = direction;
          // The only difference between the two buses besides the name: one channel in, two out,
          // as monoIn and stereoOut say.
          info->channel_count = direction == V3_INPUT ? 1 : 2;
          utf16::copy(direction == V3_INPUT ? "Input" : "Output", info->bus_name);
          info->bus_type = V3_MAIN;
          info->flags = V3_DEFAULT_ACTIVE;
          return V3_OK;
        },
        [](void*, v3_routing_info*, v3_routing_info*) -> v3_result { return V3_NOT_IMPLEMENTED; },
        [](void*, int32_t type, int32_t, int32_t index, v3_bool) -> v3_result {
          return type == V3_AUDIO && index == 0 ? V3_OK : V3_INVALID_ARG;
        },
        [](void* self, v3_bool state) -> v3_result {
          Form* f = FORM(component);
          // Deactivating keeps the engine and the meters, so activating again at the same rate
          // allocates nothing.
          if (state == 0) return V3_OK;
          // engineRate starts at 0, so the first activation builds both objects. Later ones build
          // them again only for a new rate, for example after a change from 44100 to 48000.
          if (f->engine == nullptr || f->engineRate != f->rate) {
            delete f->engine;
            delete f->meters;
            // Cleared at once because the engine's allocation below may return early, and ~Form
            // would then delete the old meters a second time.
            f->meters = nullptr;
            f->engine = new (std::nothrow) engine::Engine(f->rate);
            if (f->engine == nullptr) return V3_NOMEM;
            f->meters = new (std::nothrow) engine::Meters(f->rate);
            if (f->meters == nullptr) return V3_NOMEM;
            f->engineRate = f->rate;
          }
          // Done at each activation, whether the objects were just built or kept from before.
          f->engine->activate();
          f->meters->reset();
          return V3_OK;
        },
        [](void* self, v3_bstream** stream) { return FORM(component)->setState(stream); },
        [](void* self, v3_bstream** stream) { return FORM(component)->getState(stream); },
    },
};

const v3_audio_processor_cpp processorTable = {
    {
        [](void* self, const v3_tuid iid, void** object) { return FORM(processor)->query(iid, object); },
        [](void* self) { return FORM(processor)->ref(); },
        [](void* self) { return FORM(processor)->unref(); },
    },
    {
        [](void*, v3_speaker_arrangement* inputs, int32_t inCount, v3_speaker_arrangement* outputs,
           int32_t outCount) -> v3_result {
          // The counts are tested first, so inputs[0] and outputs[0] are read only when there is
          // one of each. When the answer is no, a host can ask for the arrangement in use through
          // the next entry.
          const bool ours = inCount == 1 && outCount == 1 && inputs[0] == monoIn && outputs[0] == stereoOut;
          return ours ? V3_OK : V3_FALSE;
        },
        [](void*, int32_t direction, int32_t index, v3_speaker_arrangement* arrangement) -> v3_result {
          if (index != 0 || arrangement == nullptr) return V3_INVALID_ARG;
          *arrangement = direction == V3_INPUT ? monoIn : stereoOut;
          return V3_OK;
        },
        [](void*, int32_t size) -> v3_result { return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE; },
        [](void* self) -> uint32_t { return static_cast<uint32_t>(FORM(processor)->latency()); },
        [](void* self, v3_process_setup* setup) -> v3_result {
          // Written as a negation so that a rate that is not a number is refused too, which a test
          // for <= 0 would let through.
          if (setup == nullptr || setup->symbolic_sample_size != V3_SAMPLE_32 || !(setup->sample_rate > 0.0))
            return V3_FALSE;
          // Only noted here. The engine for this rate is built when the host activates the
          // component, which in VST3 comes after the setup.
          FORM(processor)->rate = setup->sample_rate;
          return V3_OK;
        },
        [](void*, v3_bool) -> v3_result { return V3_OK; },
        [](void* self, v3_process_data* data) { return FORM(processor)->process(data); },
        [](void*) -> uint32_t { return 0; },
    },
};

// A host reaches this table by querying the component, as the component names no separate
// controller class.
const v3_edit_controller_cpp controllerTable = {
    {
        [](void* self, const v3_tuid iid, void** object) { return FORM(controller)->query(iid, object); },
        [](void* self) { return FORM(controller)->ref(); },
        [](void* self) { return FORM(controller)->unref(); },
    },
    {
        [](void*, v3_funknown**) -> v3_result { return V3_OK; },
        [](void*) -> v3_result { return V3_OK; },
    },
    {
        // The component's state: the controller's values follow it.
        [](void* self, v3_bstream** stream) { return FORM(controller)->setState(stream); },
        // The controller keeps nothing of its own.
        [](void*, v3_bstream**) -> v3_result { return V3_OK; },
        [](void*, v3_bstream**) -> v3_result { return V3_OK; },
        [](void*) -> int32_t { return static_cast<int32_t>(formats::parameterCount) + 1; },
        [](void* self, int32_t index, v3_param_info* info) { return FORM(controller)->parameterInfo(index, info); },
        [](void* self, v3_param_id id, double normalized, v3_str_128 out) {
          return FORM(controller)->textOf(id, normalized, out);
        },
        [](void* self, v3_param_id id, int16_t* typed, double* normalized) {
          return FORM(controller)->valueOf(id, typed, normalized);
        },
        [](void*, v3_param_id id, double normalized) -> double {
          // The preset's plain value is its index.
          if (id == presetParameter) return Form::presetIndex(normalized);
          const formats::Parameter* p = formats::parameterById(id);
          return p != nullptr ? formats::plainOf(*p, normalized) : 0.0;
        },
        [](void*, v3_param_id id, double plain) -> double {
          // The inverse of presetIndex(): with 4 presets, index 2 becomes 2/3, and 0.667 times 4
          // is 2.67, cut to 2 again. Index 3 becomes 1.0, which presetIndex() brings back to 3.
          if (id == presetParameter) return plain / (formats::presetCount - 1);
          const formats::Parameter* p = formats::parameterById(id);
          return p != nullptr ? formats::normalizedOf(*p, plain) : 0.0;
        },
        [](void* self, v3_param_id id) -> double {
          const formats::Parameter* p = formats::parameterById(id);
          return p != nullptr ? formats::normalizedOf(*p, FORM(controller)->controllerValues.plain[id]) : 0.0;
        },
        [](void* self, v3_param_id id, double normalized) { return FORM(controller)->setNormalized(id, normalized); },
        [](void* self, v3_component_handler** handler) -> v3_result {
          Form* f = FORM(controller);
          // The new handler is referenced before the old one is released, in case they are the
          // same. Null is accepted and leaves no handler, which the callers of handler test for.
          if (handler != nullptr) v3_cpp_obj_ref(handler);
          if (f->handler != nullptr) v3_cpp_obj_unref(f->handler);
          f->handler = handler;
          return V3_OK;
        },
        [](void* self, const char* name) -> v3_plugin_view** { return editorOf(FORM(controller), name); },
    },
};

// One unit and one program list, which is how a VST3 host finds the preset names to show for the
// Preset parameter.
const v3_unit_information_cpp unitTable = {
    {
        [](void* self, const v3_tuid iid, void** object) { return FORM(units)->query(iid, object); },
        [](void* self) { return FORM(units)->ref(); },
        [](void* self) { return FORM(units)->unref(); },
    },
    {
        [](void*) -> int32_t { return 1; },
        [](void*, int32_t index, v3_unit_info* info) -> v3_result {
          if (index != 0 || info == nullptr) return V3_INVALID_ARG;
          info->id = rootUnit;
          // -1 marks a unit without a parent, as the root is.
          info->parent_unit_id = -1;
          utf16::copy("Root", info->name);
          info->program_list_id = presetList;
          return V3_OK;
        },
        [](void*) -> int32_t { return 1; },
        [](void*, int32_t index, v3_program_list_info* info) -> v3_result {
          if (index != 0 || info == nullptr) return V3_INVALID_ARG;
          info->id = presetList;
          utf16::copy("Factory presets", info->name);
          info->programCount = formats::presetCount;
          return V3_OK;
        },
        [](void*, int32_t list, int32_t index, v3_str_128 name) -> v3_result {
          // The index is tested while still signed; a negative one cast to unsigned would become a
          // huge number.
          if (list != presetList || index < 0 || index >= static_cast<int32_t>(formats::presetCount))
            return V3_INVALID_ARG;
          utf16::copy(formats::preset(static_cast<uint32_t>(index)).name, name);
          return V3_OK;
        },
        [](void*, int32_t, int32_t, const char*, v3_str_128) -> v3_result { return V3_NOT_IMPLEMENTED; },
        [](void*, int32_t, int32_t) -> v3_result { return V3_FALSE; },
        [](void*, int32_t, int32_t, int16_t, v3_str_128) -> v3_result { return V3_FALSE; },
        [](void*) -> int32_t { return rootUnit; },
        [](void*, int32_t) -> v3_result { return V3_OK; },
        [](void*, int32_t, int32_t, int32_t, int32_t, int32_t* unit) -> v3_result {
          // Every bus and channel belongs to the one unit there is.
          if (unit != nullptr) *unit = rootUnit;
          return V3_OK;
        },
        [](void*, int32_t, int32_t, v3_bstream**) -> v3_result { return V3_NOT_IMPLEMENTED; },
    },
};

#undef FORM

// Fills the table pointers before any interface pointer exists, since each host call goes through
// one of them. The caller owns the first reference.
Form* makeForm() {
  Form* f = new (std::nothrow) Form;
  if (f == nullptr) return nullptr;
  f->component = &componentTable;
  f->processor = &processorTable;
  f->controller = &controllerTable;
  f->units = &unitTable;
  return f;
}

// The factory: one class, this plugin.
template <class Info> void describe(Info* info) {
  // With the whole record zeroed and each copy limited to one byte less than its field, every
  // string ends in a zero even when strncpy cuts it short.
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->class_id, identity::classId, sizeof(v3_tuid));
  info->cardinality = 0x7FFFFFFF;
  std::strncpy(info->category, "Audio Module Class", sizeof info->category - 1);
}

// Its only member is the table pointer, so the address of a Factory has the shape of an interface
// pointer.
struct Factory {
  const v3_plugin_factory_cpp* table;
};

// Each later factory interface extends the one before it, so this one table answers for all three
// versions.
const v3_plugin_factory_cpp factoryTable = {
    {
        [](void* self, const v3_tuid iid, void** object) -> v3_result {
          const bool ours = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
                            v3_tuid_match(iid, v3_plugin_factory_2_iid) || v3_tuid_match(iid, v3_plugin_factory_3_iid);
          *object = ours ? self : nullptr;
          return ours ? V3_OK : V3_NO_INTERFACE;
        },
        // A static object: counting its references keeps nothing alive.
        [](void*) -> uint32_t { return 1; },
        [](void*) -> uint32_t { return 1; },
    },
    {
        [](void*, v3_factory_info* info) -> v3_result {
          std::memset(info, 0, sizeof *info);
          std::strncpy(info->vendor, identity::vendor, sizeof info->vendor - 1);
          std::strncpy(info->url, identity::url, sizeof info->url - 1);
          std::strncpy(info->email, identity::email, sizeof info->email - 1);
          info->flags = 0x10; // strings in UTF-16 where the format has both
          return V3_OK;
        },
        [](void*) -> int32_t { return 1; },
        [](void*, int32_t index, v3_class_info* info) -> v3_result {
          if (index != 0) return V3_INVALID_ARG;
          describe(info);
          std::strncpy(info->name, identity::name, sizeof info->name - 1);
          return V3_OK;
        },
        [](void*, const v3_tuid classId, const v3_tuid iid, void** instance) -> v3_result {
          *instance = nullptr;
          // instance is already null here, so a host asking for another class gets no stale
          // pointer.
          if (!v3_tuid_match(classId, identity::classId)) return V3_NO_INTERFACE;
          Form* f = makeForm();
          if (f == nullptr) return V3_NOMEM;
          // Counts from 1: a query that succeeds makes it 2 and the unref below leaves the host's
          // 1. If the interface is unknown, the unref brings it to 0 and deletes the form.
          const v3_result r = f->query(iid, instance);
          f->unref(); // the query's reference is the host's
          return r;
        },
    },
    {
        [](void*, int32_t index, v3_class_info_2* info) -> v3_result {
          if (index != 0) return V3_INVALID_ARG;
          describe(info);
          std::strncpy(info->name, identity::name, sizeof info->name - 1);
          std::strncpy(info->sub_categories, identity::subCategories, sizeof info->sub_categories - 1);
          std::strncpy(info->vendor, identity::vendor, sizeof info->vendor - 1);
          std::strncpy(info->version, OMBRELUNE_VERSION, sizeof info->version - 1);
          std::strncpy(info->sdk_version, identity::formatVersion, sizeof info->sdk_version - 1);
          return V3_OK;
        },
    },
    {
        [](void*, int32_t index, v3_class_info_3* info) -> v3_result {
          if (index != 0) return V3_INVALID_ARG;
          describe(info);
          // This version of the record holds its name, vendor and version strings in UTF-16, while
          // the category and sub-categories stay in bytes and are copied with strncpy.
          utf16::copy(identity::name, info->name);
          std::strncpy(info->sub_categories, identity::subCategories, sizeof info->sub_categories - 1);
          utf16::copy(identity::vendor, info->vendor);
          utf16::copy(OMBRELUNE_VERSION, info->version);
          utf16::copy(identity::formatVersion, info->sdk_version);
          return V3_OK;
        },
        [](void*, v3_funknown**) -> v3_result { return V3_OK; },
    },
};

Factory factory{&factoryTable};

} // namespace

#if defined(_WIN32)
#define OMBRELUNE_EXPORT extern "C" __declspec(dllexport)
#else
#define OMBRELUNE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Hosts look this function up by name, so the name must stay unmangled and exported. It returns
// the same static object each time.
OMBRELUNE_EXPORT void* GetPluginFactory() { return &factory; }

// What the format's hosts call on loading and unloading the file; nothing to do.
#if defined(_WIN32)
OMBRELUNE_EXPORT bool InitDll() { return true; }
OMBRELUNE_EXPORT bool ExitDll() { return true; }
#else
OMBRELUNE_EXPORT bool ModuleEntry(void*) { return true; }
OMBRELUNE_EXPORT bool ModuleExit() { return true; }
#endif
