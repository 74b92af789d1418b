// The VST3 plugin in the project's own VST3 host: the factory and what the bundle says of it,
// buses, parameters (their normalized mapping, texts, flags), output against the LV2 DAW
// form's for the same schedule bit for bit, latency and its announcements, state, presets,
// the life cycle, and no heap calls in process.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "reference.h"
#include "vst3_host.h"

namespace plugintest {
namespace {

// The ids double as indices: the parameter test expects param_id i at index i, and the preset test
// looks up its symbols array by ids 0 to 3, so a renumbering has to reach those tables too.
constexpr uint32_t amountId = 0, gainId = 1, invertId = 2, modeId = 3, oversamplingId = 4, bypassId = 5, mixId = 6,
                   autoGainId = 7, presetId = 8;

// Encodes each 16-bit unit on its own up to the terminating zero, without joining surrogate pairs,
// so it suits text within the Basic Multilingual Plane. The text must be zero-terminated, as no
// length is passed.
std::string utf8(const int16_t* text) {
  std::string s;
  for (; *text != 0; ++text) {
    // The cast through uint16_t stops sign extension: a unit such as 0xFF0D is negative as int16_t
    // and would otherwise widen to 0xFFFFFF0D.
    const uint32_t c = static_cast<uint16_t>(*text);
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes for 0x800 and up. The minus sign U+2212 gives 0xE0 | 2, 0x80 | 0x08 and 0x80 |
      // 0x12, that is E2 88 92, the bytes the gain texts are compared with.
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// Undoes utf8 for what these tests type: ASCII, and the three-byte sequences led by E2 (U+2000 to
// U+2FFF). Other bytes become a unit each, so a new test text outside those ranges needs more
// decoding here.
std::vector<int16_t> utf16(const std::string& s) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xE2 && i + 2 < s.size()) {
      // E2 88 92 becomes 0x2000 | 0x200 | 0x12 = 0x2212. The masks also drop the sign bits a
      // continuation byte brings along where char is signed.
      out.push_back(static_cast<int16_t>((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F)));
      // Skips the two continuation bytes; the loop's own step passes the lead byte.
      i += 2;
    } else {
      out.push_back(static_cast<int16_t>(c));
    }
  }
  // The plugin is handed only a pointer to the units, so the terminator is what tells it where the
  // text ends.
  out.push_back(0);
  return out;
}

// Takes the way a host does, plain to normalized to text, so it exercises the mapping as well as
// the formatting. A refusal comes back as a visible "(none)", which a failed comparison then
// prints.
std::string text(Vst3Host& h, uint32_t id, double plain) {
  v3_str_128 out{};
  if ((*h.controller)->ctrl.get_parameter_string_for_value(h.controller, id, h.normalized(id, plain), out) != V3_OK)
    return "(none)";
  return utf8(out);
}

// Reads the controller's value, not the processor's. Points handed to process don't show here; to
// see those, the state has to be loaded into another instance, as the life cycle test does.
double plainValue(Vst3Host& h, uint32_t id) {
  const double n = (*h.controller)->ctrl.get_parameter_normalised(h.controller, id);
  return (*h.controller)->ctrl.normalised_parameter_to_plain(h.controller, id, n);
}

// Writes the 16 bytes in memory order, high half first, with capital digits: a byte 0x4F becomes
// "4F". The JSON search is case-sensitive, so the digits must stay capitals.
std::string hex(const v3_tuid id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += digits[id[i] >> 4];
    s += digits[id[i] & 15];
  }
  return s;
}

TEST(Vst3Plugin, FactoryAndBundleNameOneEffectClass) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  v3_factory_info info{};
  ASSERT_EQ((*h.factory)->v1.get_factory_info(h.factory, &info), V3_OK);
  EXPECT_STREQ(info.vendor, "Ombrelune");
  ASSERT_EQ((*h.factory)->v1.num_classes(h.factory), 1);
  v3_class_info_2 c{};
  ASSERT_EQ((*h.factory)->v2.get_class_info_2(h.factory, 0, &c), V3_OK);
  EXPECT_STREQ(c.category, "Audio Module Class");
  EXPECT_STREQ(c.name, "Ombrelune-Arc2");
  EXPECT_STREQ(c.sub_categories, "Fx|Distortion");
  EXPECT_STREQ(c.version, OMBRELUNE_VERSION);
  v3_class_info_3 c3{};
  ASSERT_EQ((*h.factory)->v3.get_class_info_utf16(h.factory, 0, &c3), V3_OK);
  EXPECT_EQ(utf8(c3.name), "Ombrelune-Arc2");
  EXPECT_EQ(std::memcmp(c3.class_id, c.class_id, 16), 0);
  // The bundle's description names the same class, as the Linux byte order writes it.
  std::ifstream file(OMBRELUNE_VST3_BUNDLE "/Contents/Resources/moduleinfo.json");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration. A file that fails to open leaves the string empty, and the searches below then
  // fail.
  const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The description is searched as plain text, not parsed, so the spacing after the colon counts
  // as much as the value.
  EXPECT_NE(json.find("\"CID\": \"" + hex(c.class_id) + "\""), std::string::npos) << hex(c.class_id);
  EXPECT_NE(json.find("\"Version\": \"" OMBRELUNE_VERSION "\""), std::string::npos);
  EXPECT_NE(json.find("\"Sub Categories\": [\"Fx\", \"Distortion\"]"), std::string::npos);
  // An unknown class is refused.
  v3_tuid other{};
  // Starts as a non-null pointer so that the null check below proves the plugin cleared it on
  // refusal.
  void* object = &other;
  EXPECT_NE((*h.factory)->v1.create_instance(h.factory, other, v3_component_iid, &object), V3_OK);
  EXPECT_EQ(object, nullptr);
}

TEST(Vst3Plugin, HasOneMonoInputAndOneStereoOutput) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  EXPECT_EQ((*h.component)->comp.get_bus_count(h.component, V3_AUDIO, V3_INPUT), 1);
  EXPECT_EQ((*h.component)->comp.get_bus_count(h.component, V3_AUDIO, V3_OUTPUT), 1);
  EXPECT_EQ((*h.component)->comp.get_bus_count(h.component, V3_EVENT, V3_INPUT), 0);
  v3_bus_info in{}, out{};
  ASSERT_EQ((*h.component)->comp.get_bus_info(h.component, V3_AUDIO, V3_INPUT, 0, &in), V3_OK);
  ASSERT_EQ((*h.component)->comp.get_bus_info(h.component, V3_AUDIO, V3_OUTPUT, 0, &out), V3_OK);
  EXPECT_EQ(in.channel_count, 1);
  EXPECT_EQ(out.channel_count, 2);
  EXPECT_EQ(in.bus_type, V3_MAIN);
  v3_speaker_arrangement mono = V3_SPEAKER_M, stereo = V3_SPEAKER_L | V3_SPEAKER_R;
  EXPECT_EQ((*h.processor)->proc.set_bus_arrangements(h.processor, &mono, 1, &stereo, 1), V3_OK);
  EXPECT_NE((*h.processor)->proc.set_bus_arrangements(h.processor, &stereo, 1, &stereo, 1), V3_OK);
  // Starts at zero, which is not the stereo mask, so a call that returned OK without writing would
  // fail the comparison.
  v3_speaker_arrangement a = 0;
  ASSERT_EQ((*h.processor)->proc.get_bus_arrangement(h.processor, V3_OUTPUT, 0, &a), V3_OK);
  EXPECT_EQ(a, stereo);
  EXPECT_EQ((*h.processor)->proc.can_process_sample_size(h.processor, V3_SAMPLE_32), V3_OK);
  EXPECT_NE((*h.processor)->proc.can_process_sample_size(h.processor, V3_SAMPLE_64), V3_OK);
}

TEST(Vst3Plugin, ParametersHaveTheLv2FormsRangesStepsAndFlags) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  lv2host::Host lv2(OMBRELUNE_LV2_BUNDLE, lv2host::dawFormUri);
  ASSERT_EQ((*h.controller)->ctrl.get_parameter_count(h.controller), 9);
  struct Expected {
    const char* title;
    const char* units;
    // 0 for a continuous range, otherwise one less than the number of values: 1 for a switch, 3
    // for the four oversampling entries 0 to 3.
    int32_t steps;
    int32_t flags;
  };
  const Expected expected[] = {
      {"Amount", "", 0, V3_PARAM_CAN_AUTOMATE},
      {"Gain", "dB", 0, V3_PARAM_CAN_AUTOMATE},
      {"Invert", "", 1, V3_PARAM_CAN_AUTOMATE},
      {"Mode", "", 1, V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_LIST},
      {"Oversampling", "", 3, V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_LIST},
      {"Bypass", "", 1, V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_BYPASS},
      {"Mix", "%", 0, V3_PARAM_CAN_AUTOMATE},
      {"Auto gain", "", 1, V3_PARAM_CAN_AUTOMATE},
      {"Preset", "", 3, V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_LIST},
  };
  for (int32_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(expected[i].title);
    v3_param_info info{};
    ASSERT_EQ((*h.controller)->ctrl.get_parameter_info(h.controller, i, &info), V3_OK);
    EXPECT_EQ(info.param_id, static_cast<v3_param_id>(i));
    EXPECT_EQ(utf8(info.title), expected[i].title);
    EXPECT_EQ(utf8(info.units), expected[i].units);
    EXPECT_EQ(info.step_count, expected[i].steps);
    EXPECT_EQ(info.flags, expected[i].flags);
    // A fresh instance must stand at the defaults it declares, so nothing may be set on h before
    // this loop. The preset, index 8, is not held to this.
    if (i < 8) {
      EXPECT_EQ(info.default_normalised_value, (*h.controller)->ctrl.get_parameter_normalised(h.controller, info.param_id));
    }
  }
  // The ends of the continuous ranges, and the defaults, are the LV2 ports'.
  for (auto [id, symbol] : {std::pair{amountId, "amount"}, std::pair{gainId, "gain"}, std::pair{mixId, "mix"}}) {
    const lv2host::Host::Range r = lv2.range(symbol);
    // The LV2 ports carry floats, so the plain double is narrowed before the exact comparison; a
    // range end that is no exact float would differ in its low bits otherwise.
    auto plain = [&](double n) { return static_cast<float>((*h.controller)->ctrl.normalised_parameter_to_plain(h.controller, id, n)); };
    EXPECT_EQ(plain(0.0), r.minimum) << symbol;
    EXPECT_EQ(plain(1.0), r.maximum) << symbol;
    EXPECT_EQ(static_cast<float>(plainValue(h, id)), r.fallback) << symbol;
  }
  v3_param_info none{};
  // The valid indices are 0 to 8, so 9 is the first one past the end.
  EXPECT_NE((*h.controller)->ctrl.get_parameter_info(h.controller, 9, &none), V3_OK);
}

TEST(Vst3Plugin, TypedValuesArriveExactlyThroughAFloat) {
  // Ardour 7.3 hands the normalized value over as a float: the values a user types still
  // arrive as the floats the LV2 port would get.
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  struct Typed {
    uint32_t id;
    double value;
  };
  const Typed typed[] = {{amountId, 0.5},  {amountId, 0.3},   {amountId, -0.71}, {amountId, 0.123456},
                         {amountId, -0.99}, {amountId, 0.99},  {gainId, -6.0},    {gainId, -12.5},
                         {gainId, 0.1},     {gainId, 19.99},   {gainId, -40.0},   {gainId, 3.1415},
                         {mixId, 50.0},     {mixId, 33.3},     {mixId, 0.01},     {mixId, 99.99}};
  for (const Typed& t : typed) {
    // Floats just below 1 lie about 6e-8 apart, those near 0.1 only about 7e-9, so scaling a
    // rounded normalized value back can miss the typed float. The comparison below allows no such
    // miss.
    const double n = h.normalized(t.id, t.value, true);
    const double back = (*h.controller)->ctrl.normalised_parameter_to_plain(h.controller, t.id, n);
    EXPECT_EQ(static_cast<float>(back), static_cast<float>(t.value)) << t.id << " " << t.value;
  }
  // Lists take their entries whatever the host's rounding.
  for (int entry = 0; entry < 4; ++entry)
    EXPECT_EQ((*h.controller)->ctrl.normalised_parameter_to_plain(h.controller, oversamplingId, h.normalized(oversamplingId, entry, true)), entry);
}

TEST(Vst3Plugin, ValuesReadAsAHostShowsThemAndBack) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  // The minus is U+2212, not the ASCII hyphen that the mode's text has. The literal is split
  // because a hex escape takes every hex digit that follows, and would swallow the 6 after \x92.
  EXPECT_EQ(text(h, gainId, -6.0), "\xE2\x88\x92" "6.0 dB");
  EXPECT_EQ(text(h, amountId, 0.5), "0.50");
  EXPECT_EQ(text(h, oversamplingId, 2), "4x");
  EXPECT_EQ(text(h, modeId, 1), "-6dB");
  EXPECT_EQ(text(h, bypassId, 1), "On");
  EXPECT_EQ(text(h, presetId, 1), "Hard drive");
  struct Typed {
    uint32_t id;
    const char* typed;
    double plain; // NAN: refused
  };
  // Covers a number with its unit and the typographic minus, a bare number, a word that is no
  // number, a list entry by its text (8x is entry 3), an ASCII minus and a switch by its word.
  const Typed typed[] = {{gainId, "\xE2\x88\x92" "6.0 dB", -6.0}, {gainId, "2.5", 2.5},
                         {gainId, "much", NAN},                   {oversamplingId, "8x", 3},
                         {amountId, "-0.25", -0.25},              {invertId, "Off", 0}};
  for (const Typed& t : typed) {
    std::vector<int16_t> in = utf16(t.typed);
    // Lies outside the normalized range of 0 to 1, so a value the plugin never wrote can't pass
    // for a real one.
    double n = -1.0;
    const v3_result r = (*h.controller)->ctrl.get_parameter_value_for_string(h.controller, t.id, in.data(), &n);
    // NAN compares unequal even to itself, so the refused rows have to be found with isnan.
    if (std::isnan(t.plain)) {
      EXPECT_NE(r, V3_OK) << t.typed;
    } else {
      ASSERT_EQ(r, V3_OK) << t.typed;
      EXPECT_EQ(static_cast<float>((*h.controller)->ctrl.normalised_parameter_to_plain(h.controller, t.id, n)),
                static_cast<float>(t.plain))
          << t.typed;
    }
  }
}

class Vst3Schedules : public testing::TestWithParam<uint32_t> {};

TEST_P(Vst3Schedules, EqualTheLv2FormBitForBitForAnySplit) {
  // Test parameters 1 to 8 become the schedule seeds 101 to 108. Each render below gets a new
  // host, since a plugin keeps the values an earlier render left in it.
  const Schedule s = randomSchedule(GetParam() + 100, 24000);
  {
    Vst3Host h(OMBRELUNE_VST3_BINARY);
    expectSameAsLv2(h.render(s), s, "random blocks");
    EXPECT_EQ(h.processAllocations, 0u);
  }
  {
    Vst3Host h(OMBRELUNE_VST3_BINARY);
    expectSameAsLv2(h.render(s, true), s, "normalized values through a float");
  }
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  Schedule ones = s;
  // Cut down from 24000 samples because each sample takes a process call of its own here, with
  // empty calls in between.
  ones.input.resize(3000);
  ones.blocks = {1, 0};
  expectSameAsLv2(h.render(ones), ones, "blocks of one sample and of none");
}

INSTANTIATE_TEST_SUITE_P(Seeds, Vst3Schedules, testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

TEST(Vst3Plugin, ReportsEachFactorsLatencyAndAnnouncesItsChanges) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  // Takes a new instance to have no latency, so the first round expects a restart only if entry 2
  // brings some.
  int32_t before = 0;
  // The repeated 3 is the case where nothing may be announced; 0 brings the latency down again.
  // The list's last entry also fixes what the automation part below expects at its start.
  for (int entry : {2, 3, 3, 0, 1}) {
    SCOPED_TRACE(entry);
    h.restarts.clear();
    ASSERT_EQ((*h.controller)->ctrl.set_parameter_normalised(h.controller, oversamplingId, h.normalized(oversamplingId, entry)), V3_OK);
    const int32_t now = static_cast<int32_t>((*h.processor)->proc.get_latency_samples(h.processor));
    // The LV2 form, given the same entry at sample 0, serves as the reference, so no latency
    // figures are written into this test.
    const lv2host::Outputs lv2 = lv2Render(Schedule{testInput(64, 1), {{0, oversamplingId, static_cast<double>(entry)}}, {64}, 48000.0});
    EXPECT_EQ(now, static_cast<int32_t>(lv2.latency.back()));
    if (now != before) {
      ASSERT_EQ(h.restarts.size(), 1u);
      EXPECT_EQ(h.restarts[0], V3_RESTART_LATENCY_CHANGED);
    } else {
      EXPECT_TRUE(h.restarts.empty()) << "the latency did not change";
    }
    before = now;
  }
  // Automation on the processor alone: reported after the block that took it.
  Schedule s;
  s.input = testInput(2048, 3);
  s.changes = {{0, oversamplingId, 0}, {1000, oversamplingId, 3}};
  const Rendered r = h.render(s);
  // The schedule picks entry 0 at sample 0, yet the first latency must still be that of entry 1
  // from the loop's last round. A value set on the controller therefore has to reach the processor
  // without a point.
  EXPECT_EQ(r.latency.front(), before) << "the factor the controller chose last";
  EXPECT_EQ(r.latency.back(), static_cast<int32_t>(lv2Render(s).latency.back()));
  EXPECT_TRUE(h.wrongThreads.empty());
}

TEST(Vst3Plugin, StateKeepsEveryParameterAnnouncesItsLatencyAndRefusesOthersPlainly) {
  const std::vector<Change> set = {{0, amountId, -0.71}, {0, gainId, -12.5},     {0, invertId, 1},
                                   {0, modeId, 1},      {0, oversamplingId, 3}, {0, bypassId, 0},
                                   {0, mixId, 62.5},    {0, autoGainId, 1}};
  std::vector<uint8_t> saved;
  {
    Vst3Host h(OMBRELUNE_VST3_BINARY);
    Schedule s;
    s.input = testInput(512, 1);
    s.changes = set;
    h.render(s); // the processor takes them from its queues
    // The bytes outlive this host, so the load below meets an instance that never saw the values.
    saved = h.state();
  }
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  for (const std::vector<uint8_t>& refused : refusedStates(saved)) {
    // Exactly V3_FALSE is asked for, not just any failure. The same host takes all the refused
    // states in turn, so a value applied halfway by one of them would show in the defaults check.
    EXPECT_EQ(h.setState(refused), V3_FALSE);
    for (uint32_t id = 0; id < parameters; ++id) EXPECT_EQ(plainValue(h, id), defaults[id]) << "the defaults stay";
  }
  EXPECT_TRUE(h.restarts.empty());
  ASSERT_EQ(h.setState(saved), V3_OK);
  // Stops the test if the list is empty, because its first element is read next.
  ASSERT_FALSE(h.restarts.empty());
  EXPECT_EQ(h.restarts[0], V3_RESTART_LATENCY_CHANGED);
  for (const Change& c : set) EXPECT_EQ(static_cast<float>(plainValue(h, c.id)), static_cast<float>(c.value)) << c.id;
  Schedule s;
  s.input = testInput(4000, 4);
  const Rendered r = h.render(s);
  // The render had no points, so a latency from the first block on can only come from the
  // oversampling entry in the loaded state.
  EXPECT_GT(r.latency.front(), 0);
  // Filled in only after the render: the plugin had to take the values from its state, while the
  // LV2 reference gets them as points at sample 0. Setting them earlier would hide a state that
  // was not applied.
  s.changes = set;
  expectSameAsLv2(r, s, "after set_state");
  EXPECT_TRUE(h.wrongThreads.empty());
}

TEST(Vst3Plugin, StateHoldsWhatTheHostSetBeforeAnyProcessing) {
  // Ardour sets parameters and saves the session without a block run in between.
  std::vector<uint8_t> saved;
  {
    Vst3Host h(OMBRELUNE_VST3_BINARY);
    for (auto [id, plain] : {std::pair{amountId, 0.45}, std::pair{gainId, -4.5}, std::pair{bypassId, 1.0}})
      ASSERT_EQ((*h.controller)->ctrl.set_parameter_normalised(h.controller, id, h.normalized(id, plain, true)), V3_OK);
    // The values went to the controller alone and no process call followed, so the saved state has
    // to include what the controller was given.
    saved = h.state();
  }
  // A preset chosen on the controller is in the state as well.
  std::vector<uint8_t> preset;
  {
    Vst3Host h(OMBRELUNE_VST3_BINARY);
    ASSERT_EQ((*h.controller)->ctrl.set_parameter_normalised(h.controller, presetId, h.normalized(presetId, 1)), V3_OK);
    preset = h.state();
  }
  Vst3Host p(OMBRELUNE_VST3_BINARY);
  ASSERT_EQ(p.setState(preset), V3_OK);
  // 0.9 has no exact binary form, so it is compared as a float; -4.0 on the next line is exact and
  // needs no cast.
  EXPECT_EQ(static_cast<float>(plainValue(p, amountId)), 0.9f) << "Hard drive";
  EXPECT_EQ(plainValue(p, gainId), -4.0);
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  ASSERT_EQ(h.setState(saved), V3_OK);
  EXPECT_EQ(static_cast<float>(plainValue(h, amountId)), 0.45f);
  EXPECT_EQ(plainValue(h, gainId), -4.5);
  EXPECT_EQ(plainValue(h, bypassId), 1.0);
  Schedule s;
  s.input = testInput(1000, 8);
  const Rendered r = h.render(s);
  // Added after the render, so the points reach only the LV2 reference and the plugin's sound
  // rests on the loaded state.
  s.changes = {{0, amountId, 0.45}, {0, gainId, -4.5}, {0, bypassId, 1.0}};
  expectSameAsLv2(r, s, "a state saved before processing");
}

TEST(Vst3Plugin, OffersTheLv2FormsPresetsAsAProgramList) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  lv2host::Host lv2(OMBRELUNE_LV2_BUNDLE, lv2host::dawFormUri);
  const std::vector<lv2host::Preset> presets = lv2.presets();
  ASSERT_EQ(presets.size(), 4u);
  ASSERT_EQ((*h.units)->unit.get_program_list_count(h.units), 1);
  v3_program_list_info list{};
  ASSERT_EQ((*h.units)->unit.get_program_list_info(h.units, 0, &list), V3_OK);
  ASSERT_EQ(list.programCount, 4);
  v3_unit_info unit{};
  ASSERT_EQ((*h.units)->unit.get_unit_info(h.units, 0, &unit), V3_OK);
  EXPECT_EQ(unit.program_list_id, list.id);
  for (int32_t i = 0; i < 4; ++i) {
    v3_str_128 name{};
    ASSERT_EQ((*h.units)->unit.get_program_name(h.units, list.id, i, name), V3_OK);
    // Presets are paired by name, so the two forms may list them in different orders. The pointer
    // stays valid because presets is not changed after it was filled.
    const lv2host::Preset* match = nullptr;
    for (const auto& p : presets)
      if (p.label == utf8(name)) match = &p;
    ASSERT_NE(match, nullptr) << utf8(name);
    SCOPED_TRACE(match->label);
    // Chosen on the controller: its values are the preset's, with no restart asked (a host
    // may hold a lock around the call).
    h.restarts.clear();
    const double n = (*h.controller)->ctrl.plain_parameter_to_normalised(h.controller, presetId, i);
    ASSERT_EQ((*h.controller)->ctrl.set_parameter_normalised(h.controller, presetId, n), V3_OK);
    EXPECT_TRUE(h.restarts.empty());
    // The order must follow ids 0 to 3, as the loops here and below use the id as index.
    const char* symbols[] = {"amount", "gain", "invert", "mode"};
    for (uint32_t id = 0; id < 4; ++id)
      for (const auto& [symbol, value] : match->values)
        if (symbol == symbols[id]) {
          EXPECT_EQ(static_cast<float>(plainValue(h, id)), value) << symbol;
        }
    // Sent to the processor at a sample: the preset's sound from there on, as the LV2 form
    // gives with the preset's values set at that sample.
    Vst3Host fresh(OMBRELUNE_VST3_BINARY);
    Schedule s;
    s.input = testInput(4000, 5);
    s.changes = {{1500, presetId, static_cast<double>(i)}};
    const Rendered r = fresh.render(s);
    Schedule reference;
    reference.input = s.input;
    // Turns the preset into separate points at sample 1500, one for each of its values that
    // belongs to the first four parameters.
    for (const auto& [symbol, value] : match->values)
      for (uint32_t id = 0; id < 4; ++id)
        if (symbol == symbols[id]) reference.changes.push_back({1500, id, value});
    expectSameAsLv2(r, reference, "a preset from sample 1500");
    // The processor reports the four values back at that sample, for the host to show.
    ASSERT_EQ(fresh.reported.size(), 4u);
    for (const Change& c : fresh.reported) {
      EXPECT_EQ(c.at, 1500u);
      const double plain = (*fresh.controller)->ctrl.normalised_parameter_to_plain(fresh.controller, c.id, c.value);
      // The reported value is normalized, hence the conversion above. Testing c.id < 4 first keeps
      // the lookup inside the four symbols.
      for (const auto& [symbol, value] : match->values)
        if (c.id < 4 && symbol == symbols[c.id]) {
          EXPECT_EQ(static_cast<float>(plain), value) << symbol;
        }
    }
  }
}

TEST(Vst3Plugin, LifeCycleAsHostsDriveIt) {
  Vst3Host h(OMBRELUNE_VST3_BINARY);
  // Process before any activation is refused, not a crash; so is a block without buffers.
  v3_process_data empty{};
  EXPECT_NE((*h.processor)->proc.process(h.processor, &empty), V3_OK);
  ASSERT_EQ((*h.component)->comp.set_active(h.component, 1), V3_OK);
  // Zeroed, so the bus claims two channels while its buffer pointers are null; the call must be
  // turned down with V3_INVALID_ARG before anything is read through them.
  v3_audio_bus_buffers none[1]{};
  none[0].num_channels = 2;
  v3_process_data noBuffers{};
  noBuffers.nframes = 64;
  noBuffers.num_input_buses = noBuffers.num_output_buses = 1;
  noBuffers.inputs = noBuffers.outputs = none;
  EXPECT_EQ((*h.processor)->proc.process(h.processor, &noBuffers), V3_INVALID_ARG);
  (*h.component)->comp.set_active(h.component, 0);
  // Activated and deactivated again, at another rate, the outputs are those of a fresh one.
  Schedule s = randomSchedule(21, 6000);
  s.rate = 44100.0;
  // The output is not needed; the render only leaves its last parameter values in the plugin for
  // the second one to start from.
  h.render(s);
  Schedule again = s;
  again.rate = 96000.0;
  // Without points of its own, the second render runs on whatever the first left behind.
  again.changes.clear();
  const Rendered second = h.render(again);
  // The values the first render left stay and the engine starts from silence. The controller
  // is not told of the processor's points: the state holds the processor's values.
  Vst3Host check(OMBRELUNE_VST3_BINARY);
  ASSERT_EQ(check.setState(h.state()), V3_OK);
  std::vector<Change> kept;
  // Reads each value through the second instance and makes it a point at sample 0, which gives the
  // LV2 reference the same start as the plugin's second render.
  for (uint32_t id = 0; id < parameters; ++id) kept.push_back({0, id, plainValue(check, id)});
  again.changes = kept;
  expectSameAsLv2(second, again, "activated again at another rate");
  // A block of no samples takes its points: the next block starts at them without a glide.
  Vst3Host flush(OMBRELUNE_VST3_BINARY);
  Schedule points;
  points.input = testInput(3000, 6);
  // The points at sample 0 fall into the empty first call, and the following block then carries
  // all 3000 samples.
  points.blocks = {0, 3000};
  points.changes = {{0, amountId, 0.8}, {0, gainId, -20.0}};
  expectSameAsLv2(flush.render(points), points, "points in a block of no samples");
}

} // namespace
} // namespace plugintest
