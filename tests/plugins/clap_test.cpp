// The CLAP plugin in the project's own CLAP host: what it declares, its parameters and their
// texts, its output against the LV2 DAW form's for the same schedule, bit for bit, flush,
// latency and its announcements, state, and the threads and heap calls of each call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clap/plugin-features.h"
#include "clap/process.h"
#include "clap_host.h"
#include "reference.h"

namespace plugintest {
namespace {

// The ids run from 0 without gaps, so the tests below also use them as indexes, into get_info and
// into defaults.
constexpr uint32_t amountId = 0, gainId = 1, invertId = 2, modeId = 3, oversamplingId = 4, bypassId = 5, mixId = 6,
                   autoGainId = 7;

// Gives "(none)" when the plugin refuses to format the value, so a comparison fails with a
// readable text instead of reading an unset buffer.
std::string text(ClapHost& h, uint32_t id, double value) {
  char out[64];
  if (!h.params->value_to_text(h.plugin, id, value, out, sizeof out)) return "(none)";
  return out;
}

double value(ClapHost& h, uint32_t id) {
  // A start value outside what the tests expect: if get_value leaves v alone, the comparison in
  // the caller fails too, not just the check here.
  double v = -1234.0;
  EXPECT_TRUE(h.params->get_value(h.plugin, id, &v));
  return v;
}

TEST(ClapPlugin, DeclaresAnEffectOfOneInputAndTwoOutputs) {
  ClapHost h(OMBRELUNE_CLAP_FILE);
  const clap_plugin_descriptor_t* d = h.plugin->desc;
  EXPECT_STREQ(d->id, "org.example.ombrelune.arc2");
  EXPECT_STREQ(d->name, "Ombrelune-Arc2");
  EXPECT_STREQ(d->version, OMBRELUNE_VERSION);
  std::vector<std::string> features;
  // The feature list has no count; a null pointer ends it.
  for (const char* const* f = d->features; *f != nullptr; ++f) features.push_back(*f);
  EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "distortion", "stereo"}));
  ASSERT_EQ(h.ports->count(h.plugin, true), 1u);
  ASSERT_EQ(h.ports->count(h.plugin, false), 1u);
  clap_audio_port_info_t in{}, out{};
  ASSERT_TRUE(h.ports->get(h.plugin, 0, true, &in));
  ASSERT_TRUE(h.ports->get(h.plugin, 0, false, &out));
  EXPECT_EQ(in.channel_count, 1u);
  EXPECT_STREQ(in.port_type, "mono");
  EXPECT_EQ(out.channel_count, 2u);
  EXPECT_STREQ(out.port_type, "stereo");
  // With one input port, index 1 is the first that does not exist and has to be refused.
  EXPECT_FALSE(h.ports->get(h.plugin, 1, true, &in));
}

TEST(ClapPlugin, ParametersHaveTheLv2FormsRangesAndDefaults) {
  ClapHost h(OMBRELUNE_CLAP_FILE);
  lv2host::Host lv2(OMBRELUNE_LV2_BUNDLE, lv2host::dawFormUri);
  ASSERT_EQ(h.params->count(h.plugin), parameters);
  struct Expected {
    const char* name;
    const char* symbol; // the LV2 port of the same range, or nullptr for a list of entries
    double minimum, maximum, fallback;
    bool stepped, bypass;
  };
  // Rows with a symbol take their range from the LV2 port, and their three zeros are not read.
  // Oversampling and Bypass have no symbol here, so their numbers are compared as written.
  const Expected expected[] = {
      {"Amount", "amount", 0, 0, 0, false, false},   {"Gain", "gain", 0, 0, 0, false, false},
      {"Invert", "invert", 0, 0, 0, true, false},    {"Mode", "mode", 0, 0, 0, true, false},
      {"Oversampling", nullptr, 0, 3, 0, true, false}, {"Bypass", nullptr, 0, 1, 0, true, true},
      {"Mix", "mix", 0, 0, 0, false, false},        {"Auto gain", "auto_gain", 0, 0, 0, true, false},
  };
  for (uint32_t i = 0; i < parameters; ++i) {
    SCOPED_TRACE(expected[i].name);
    clap_param_info_t info{};
    ASSERT_TRUE(h.params->get_info(h.plugin, i, &info));
    EXPECT_EQ(info.id, i);
    EXPECT_STREQ(info.name, expected[i].name);
    if (expected[i].symbol != nullptr) {
      const lv2host::Host::Range r = lv2.range(expected[i].symbol);
      // LV2 control values are floats and CLAP's are doubles. A limit such as 0.99 differs between
      // the two, so the CLAP side is rounded to float before the exact comparison.
      EXPECT_EQ(static_cast<float>(info.min_value), r.minimum);
      EXPECT_EQ(static_cast<float>(info.max_value), r.maximum);
      EXPECT_EQ(static_cast<float>(info.default_value), r.fallback);
    } else {
      EXPECT_EQ(info.min_value, expected[i].minimum);
      EXPECT_EQ(info.max_value, expected[i].maximum);
      EXPECT_EQ(info.default_value, expected[i].fallback);
    }
    EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, expected[i].stepped);
    EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, expected[i].bypass);
    EXPECT_NE(info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
    // Nothing has been set on this instance yet, so the current value must be the default that
    // get_info declares.
    EXPECT_EQ(value(h, i), info.default_value);
  }
  clap_param_info_t none{};
  EXPECT_FALSE(h.params->get_info(h.plugin, parameters, &none));
  double v = 0.0;
  EXPECT_FALSE(h.params->get_value(h.plugin, 99, &v));
}

TEST(ClapPlugin, ValuesReadAsAHostShowsThemAndBack) {
  ClapHost h(OMBRELUNE_CLAP_FILE);
  struct Case {
    uint32_t id;
    double value;
    const char* shown;
  };
  // The three escaped bytes are the UTF-8 minus sign. The literal is split after them because a
  // hex escape runs on over following hex digits, and the 6 would be taken into it. The rows also
  // fix edge cases: -0.01 rounds to "0.0 dB" without a sign, and an amount of 7.0 reads as 0.99.
  const Case cases[] = {
      {gainId, -6.0, "\xE2\x88\x92" "6.0 dB"}, {gainId, 20.0, "20.0 dB"}, {gainId, -0.01, "0.0 dB"},
      {amountId, 0.5, "0.50"}, {amountId, -0.25, "\xE2\x88\x92" "0.25"}, {amountId, 7.0, "0.99"},
      {oversamplingId, 2, "4x"}, {oversamplingId, 0, "1x"}, {modeId, 1, "-6dB"},
      {invertId, 1, "On"}, {bypassId, 0, "Off"}, {mixId, 50, "50.0 %"}, {autoGainId, 1, "On"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(h, c.id, c.value), c.shown) << c.id << " " << c.value;
  struct Typed {
    uint32_t id;
    const char* typed;
    bool accepted;
    double value;
  };
  // Both the typed hyphen and the UTF-8 minus are read. For oversampling the text names the factor
  // while the value is its place in the list: "2" gives 1 and "8x" gives 3, but "3x" is no entry.
  // A unit that belongs to another parameter, such as dB on the mix, is refused.
  const Typed typed[] = {
      {gainId, "\xE2\x88\x92" "6.0 dB", true, -6.0}, {gainId, "-3.5", true, -3.5}, {gainId, "4 db", true, 4.0},
      {gainId, "loud", false, 0}, {amountId, "0.3", true, 0.3}, {amountId, "0.3 dB", false, 0},
      {oversamplingId, "8x", true, 3}, {oversamplingId, "2", true, 1}, {oversamplingId, "3x", false, 0},
      {modeId, "-6dB", true, 1}, {invertId, "on", true, 1}, {mixId, "25 %", true, 25}, {mixId, "25 dB", false, 0},
  };
  for (const Typed& t : typed) {
    double v = -999.0;
    EXPECT_EQ(h.params->text_to_value(h.plugin, t.id, t.typed, &v), t.accepted) << t.typed;
    // For a refused text just the return value is checked; what v holds then is left open.
    if (t.accepted) {
      EXPECT_EQ(v, t.value) << t.typed;
    }
  }
}

// The same schedule, split by the host into random blocks, gives the LV2 DAW form's bits.
class ClapSchedules : public testing::TestWithParam<uint32_t> {};

TEST_P(ClapSchedules, EqualTheLv2FormBitForBitForAnySplit) {
  const Schedule s = randomSchedule(GetParam(), 24000);
  ClapHost h(OMBRELUNE_CLAP_FILE);
  // render sends the schedule to the CLAP plugin, and s goes along so that the LV2 side can be run
  // on the same input and changes.
  expectSameAsLv2(h.render(s), s, "random blocks");
  EXPECT_EQ(h.processAllocations, 0u);
  // A fresh instance: the first one keeps the values the schedule left.
  ClapHost fresh(OMBRELUNE_CLAP_FILE);
  Schedule ones = s;
  ones.input.resize(3000);
  // One entry is enough, as render repeats it: 3000 samples become 3000 process calls, with each
  // change at time 0 of its own block. Changes at 3000 or later fall outside the shortened input
  // and are not sent.
  ones.blocks = {1};
  expectSameAsLv2(fresh.render(ones), ones, "blocks of one sample");
}

// Each seed is a test of its own, so a failure names the schedule that caused it and can be run
// alone.
INSTANTIATE_TEST_SUITE_P(Seeds, ClapSchedules, testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

TEST(ClapPlugin, StartingValuesFlushedBeforeActivationAreThoseOfTheFirstSample) {
  Schedule s;
  s.input = testInput(6000, 9);
  s.changes = {{0, amountId, 0.7}, {0, gainId, -3.0}, {0, modeId, 1}, {0, oversamplingId, 2}, {2500, invertId, 1}};
  ClapHost h(OMBRELUNE_CLAP_FILE);
  // With true, the four changes at sample 0 are flushed while the plugin is inactive; the one at
  // 2500 still arrives as an event during processing. The comparison uses the whole schedule, so
  // both ways must sound alike.
  const Rendered r = h.render(s, true);
  expectSameAsLv2(r, s, "flushed first");
  EXPECT_EQ(value(h, amountId), 0.7);
  EXPECT_EQ(value(h, invertId), 1.0);
  EXPECT_EQ(h.rescans, 0); // the host set the values itself
}

TEST(ClapPlugin, FlushWhileActiveTakesEffectWithoutProcessing) {
  ClapHost h(OMBRELUNE_CLAP_FILE);
  ASSERT_TRUE(h.plugin->activate(h.plugin, 48000.0, 1, 4096));
  // This test calls activate itself instead of going through render, so it has to keep active in
  // step. Without it flush would run on the main thread, which CLAP forbids for an active plugin.
  h.active = true;
  h.flush({{0, amountId, -0.4}, {0, gainId, 3.0}});
  h.plugin->deactivate(h.plugin);
  h.active = false;
  EXPECT_EQ(value(h, amountId), -0.4);
  EXPECT_EQ(value(h, gainId), 3.0);
  // The next activation starts at the flushed values.
  Schedule s;
  s.input = testInput(2000, 3);
  const Rendered r = h.render(s);
  // Added after the render on purpose: the plugin ran without any event and has to hold these
  // values from the flush, while the reference gets them at sample 0.
  s.changes = {{0, amountId, -0.4}, {0, gainId, 3.0}};
  expectSameAsLv2(r, s, "after a flush while active");
}

TEST(ClapPlugin, ReportsTheLatencyOfEachFactorAndAsksForARestartWhenItChanges) {
  ClapHost h(OMBRELUNE_CLAP_FILE);
  // One instance goes through all four entries, so each round is compared with the latency of the
  // round before. The first is compared with 0: if entry 0 has no latency, no announcement is
  // expected.
  int32_t lastLatency = 0;
  for (int entry = 0; entry < 4; ++entry) {
    SCOPED_TRACE(entry);
    h.flush({{0, oversamplingId, static_cast<double>(entry)}});
    // The counters run on for the life of the host, so each check takes a copy first and compares
    // the difference.
    const int changesBefore = h.latencyChanges;
    Schedule s;
    s.input = testInput(256, 1);
    const Rendered r = h.render(s);
    const lv2host::Outputs lv2 = lv2Render(Schedule{s.input, {{0, oversamplingId, static_cast<double>(entry)}}, {256}, 48000.0});
    ASSERT_FALSE(lv2.latency.empty());
    EXPECT_EQ(r.latency[0], static_cast<int32_t>(lv2.latency.back()));
    // Announced on activation when it differs from what the host read before.
    EXPECT_EQ(h.latencyChanges - changesBefore, r.latency[0] != lastLatency ? 1 : 0);
    lastLatency = r.latency[0];
  }
  // A change of factor while active: the host is asked for a restart, from the audio thread.
  Schedule s;
  s.input = testInput(2048, 2);
  // The loop left the plugin at entry 3, so entry 1 at sample 1000 is a real change of factor in
  // the middle of processing.
  s.changes = {{1000, oversamplingId, 1}};
  const int restarts = h.restartRequests;
  h.render(s);
  EXPECT_EQ(h.restartRequests - restarts, 1);
  Schedule same;
  same.input = testInput(2048, 2);
  same.changes = {{1000, amountId, 0.2}};
  const int before = h.restartRequests;
  h.render(same);
  EXPECT_EQ(h.restartRequests, before) << "a change that leaves the latency asks for nothing";
  // The streamed part runs just when the check fails, so front is not called on an empty list.
  EXPECT_TRUE(h.wrongThreads.empty()) << h.wrongThreads.front();
}

TEST(ClapPlugin, StateKeepsEveryParameterAndRefusesOthersPlainly) {
  const std::vector<Change> set = {{0, amountId, -0.71}, {0, gainId, -12.5},     {0, invertId, 1},
                                   {0, modeId, 1},      {0, oversamplingId, 3}, {0, bypassId, 1},
                                   {0, mixId, 37.5},    {0, autoGainId, 1}};
  std::vector<uint8_t> saved;
  {
    // The saving instance is gone before the next one is made, so the values found there can have
    // come from the bytes alone.
    ClapHost h(OMBRELUNE_CLAP_FILE);
    h.flush(set);
    saved = h.save();
  }
  ClapHost h(OMBRELUNE_CLAP_FILE);
  // The same instance takes every refused state in turn. If one of them were applied in part
  // before being refused, a value would differ from its default here.
  for (const std::vector<uint8_t>& refused : refusedStates(saved)) {
    EXPECT_FALSE(h.load(refused));
    for (uint32_t id = 0; id < parameters; ++id) EXPECT_EQ(value(h, id), defaults[id]) << "the defaults stay";
  }
  EXPECT_EQ(h.rescans, 0);
  ASSERT_TRUE(h.load(saved));
  // A loaded state changes values without the host's doing, so the plugin must ask for a rescan,
  // once for the whole state and not per parameter. The refused ones above asked for none.
  EXPECT_EQ(h.rescans, 1);
  for (const Change& c : set) EXPECT_EQ(value(h, c.id), c.value) << c.id;
  // And it sounds as those values do.
  Schedule s;
  s.input = testInput(4000, 4);
  const Rendered r = h.render(s);
  // The plugin has these values from the state and got no events; the reference needs them as
  // changes at sample 0.
  s.changes = set;
  expectSameAsLv2(r, s, "after loading a state");
  EXPECT_TRUE(h.wrongThreads.empty());
}

TEST(ClapPlugin, StateLoadedWhileActiveReachesTheAudioThreadAndItsLatencyAsksForARestart) {
  std::vector<uint8_t> eightTimes;
  {
    ClapHost h(OMBRELUNE_CLAP_FILE);
    h.flush({{0, oversamplingId, 3}, {0, amountId, 0.6}});
    eightTimes = h.save();
  }
  ClapHost h(OMBRELUNE_CLAP_FILE);
  ASSERT_TRUE(h.plugin->activate(h.plugin, 48000.0, 1, 4096));
  h.active = true;
  ASSERT_TRUE(h.load(eightTimes));
  // The new factor brings another latency, which CLAP lets a plugin change only during activation.
  // So loading asks for a restart, and the announcement is expected later, in the activate call
  // inside render.
  EXPECT_EQ(h.restartRequests, 1);
  h.plugin->deactivate(h.plugin);
  h.active = false;
  // The restart: activation announces the new latency.
  Schedule s;
  s.input = testInput(1024, 5);
  const int changes = h.latencyChanges;
  const Rendered r = h.render(s);
  EXPECT_EQ(h.latencyChanges - changes, 1);
  EXPECT_GT(r.latency[0], 0);
  s.changes = {{0, oversamplingId, 3}, {0, amountId, 0.6}};
  expectSameAsLv2(r, s, "state loaded while active");
  EXPECT_TRUE(h.wrongThreads.empty());
}

TEST(ClapPlugin, ProcessRefusesWhatItCannotRun) {
  ClapHost h(OMBRELUNE_CLAP_FILE);
  clap_process_t p{};
  p.frames_count = 64;
  // No buffers are set either at this point, so the plugin must return an error without touching
  // them.
  EXPECT_EQ(h.plugin->process(h.plugin, &p), CLAP_PROCESS_ERROR) << "before activation";
  ASSERT_TRUE(h.plugin->activate(h.plugin, 48000.0, 1, 4096));
  // The channel counts claim one input and two outputs while each pointer is null, so the plugin
  // has to check the pointers and not just the counts.
  float* none[2] = {nullptr, nullptr};
  clap_audio_buffer_t in{none, nullptr, 1, 0, 0};
  clap_audio_buffer_t out{none, nullptr, 2, 0, 0};
  p.audio_inputs = &in;
  p.audio_outputs = &out;
  p.audio_inputs_count = p.audio_outputs_count = 1;
  EXPECT_EQ(h.plugin->process(h.plugin, &p), CLAP_PROCESS_ERROR) << "channels without buffers";
  h.plugin->deactivate(h.plugin);
}

TEST(ClapPlugin, ProcessMakesNoHeapCalls) {
  // Without the replaced malloc the count stays 0 whatever the plugin does, and the check below
  // would pass without showing anything.
  if (!AllocationCount::available()) GTEST_SKIP() << "this build cannot replace malloc to count heap calls";
  ClapHost h(OMBRELUNE_CLAP_FILE);
  Schedule s = randomSchedule(11, 20000);
  h.render(s);
  EXPECT_EQ(h.processAllocations, 0u);
  // The counter itself counts: a heap call on the counting thread is seen.
  AllocationCount::start();
  // volatile keeps the compiler from dropping an allocation whose result is not used, which would
  // leave the count at 0.
  void* volatile p = std::malloc(16);
  std::free(p);
  // Two calls: the malloc and the free of a pointer that is not null. This shows that the 0 above
  // comes from the plugin and not from a counter that does not count.
  EXPECT_EQ(AllocationCount::stop(), 2u);
}

} // namespace
} // namespace plugintest
