// The two exports, as a host meets them before it holds any record: the properties record
// and what makeModule hands out or refuses. Each case runs against the module linked into
// this program and, in the Windows build, against the library file itself.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "host/allocation.h"
#include "host/entry.h"
#include "tools/standin_host/standin_host.h"

namespace {

struct Source {
  const char* name;
  bool loaded; // the library file rather than the linked module
};
void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

// A properties record with room behind it, every byte preset, so that any write outside
// the fields the call may touch shows.
struct OversizedProperties {
  ModuleProperties properties;
  unsigned char tail[40];
};
constexpr unsigned char kPattern = 0xA5;

uint32_t wordAt(const void* base, size_t offset) {
  uint32_t w;
  std::memcpy(&w, static_cast<const unsigned char*>(base) + offset, sizeof w);
  return w;
}

constexpr uint32_t kPatternWord = 0xA5A5A5A5u;

class EntryPoints : public ::testing::TestWithParam<Source> {
protected:
  void SetUp() override {
    if (!GetParam().loaded) {
      library = standin::ModuleLibrary::linked();
      return;
    }
#if defined(_WIN32)
    std::string error;
    library = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &error);
    ASSERT_NE(library.makeModule, nullptr) << error;
    ASSERT_NE(library.getModuleProperties, nullptr) << error;
#endif
  }

  // makeModule with arguments of the test's choosing.
  ModuleRecord* make(int32_t index, int32_t type, HostCallback callback, void* handle) {
    return library.makeModule(index, type, callback, handle);
  }

  // Ends an instance the way a host does: OPCODE_CLOSE.
  static int32_t close(ModuleRecord* record) {
    return record->dispatcherEntry(record, OPCODE_CLOSE, 0, 0, nullptr, 0.0f);
  }

  standin::ModuleLibrary library;
};

int callbackCalls = 0;
int32_t SE_CALL countingCallback(ModuleRecord*, int32_t, int32_t, int32_t, void*, float) {
  ++callbackCalls;
  return 0;
}

TEST_P(EntryPoints, PropertiesWriteVersionFirstAndTextsOnlyForIndexZero) {
  const int32_t indexes[] = {0, 1, -1, 2, 100, INT32_MAX, INT32_MIN};
  for (int32_t index : indexes) {
    SCOPED_TRACE("index " + std::to_string(index));
    OversizedProperties record;
    std::memset(&record, kPattern, sizeof record);

    const int32_t result = library.getModuleProperties(index, &record.properties);

    EXPECT_EQ(result, index == 0 ? 1 : 0);
    EXPECT_EQ(record.properties.version, 2230);
    for (size_t offset : {size_t(12), size_t(16)})
      EXPECT_EQ(wordAt(&record, offset), kPatternWord) << "offset " << offset;
    for (size_t i = 0; i < sizeof record.tail; ++i)
      ASSERT_EQ(record.tail[i], kPattern) << "byte " << 24 + i << " written";
    if (index == 0) {
      ASSERT_NE(record.properties.name, nullptr);
      ASSERT_NE(record.properties.identifier, nullptr);
      ASSERT_NE(record.properties.aboutText, nullptr);
    } else {
      for (size_t offset : {size_t(0), size_t(4), size_t(8)})
        EXPECT_EQ(wordAt(&record, offset), kPatternWord) << "text field at " << offset;
    }
  }
}

TEST_P(EntryPoints, NameIdentifierAndAboutText) {
  ModuleProperties p{};
  ASSERT_EQ(library.getModuleProperties(0, &p), 1);
  EXPECT_STREQ(p.name, "Ombrelune-Arc2");
  EXPECT_STREQ(p.identifier, "Ombrelune-Arc2");

  const std::string about = p.aboutText;
  EXPECT_FALSE(about.empty());
  EXPECT_LE(about.size(), 120u) << "not a short line: " << about;
  EXPECT_EQ(about.find_first_of("\r\n"), std::string::npos) << "more than one line: " << about;
  // A contact address: something@domain.tld, with no blank inside.
  const size_t at = about.find('@');
  ASSERT_NE(at, std::string::npos) << "no contact address: " << about;
  ASSERT_GT(at, 0u);
  EXPECT_NE(about[at - 1], ' ') << about;
  const size_t end = about.find_first_of(" >)", at);
  const std::string domain = about.substr(at + 1, end == std::string::npos ? end : end - at - 1);
  const size_t dot = domain.find('.');
  EXPECT_TRUE(dot != std::string::npos && dot > 0 && dot + 1 < domain.size())
      << "no domain in the contact address: " << about;

  // The texts are the library's own: a second call hands out the same ones.
  ModuleProperties again{};
  ASSERT_EQ(library.getModuleProperties(0, &again), 1);
  EXPECT_EQ(again.name, p.name);
  EXPECT_EQ(again.aboutText, p.aboutText);
}

TEST_P(EntryPoints, MakeModuleRefusesAnythingButIndexZeroTypeOne) {
  struct Request {
    int32_t index;
    int32_t type;
  };
  const Request refused[] = {{1, 1}, {0, 2}, {-1, 1}, {0, 0}, {0, -1}, {2, 1},
                             {INT32_MIN, 1}, {0, INT32_MAX}, {1, 0}};
  callbackCalls = 0;
  for (const Request& r : refused) {
    EXPECT_EQ(make(r.index, r.type, &countingCallback, this), nullptr)
        << "index " << r.index << ", type " << r.type;
  }
  EXPECT_EQ(callbackCalls, 0);
}

TEST_P(EntryPoints, MakeModuleReturnsTheRecordNotTheObject) {
  void* const handle = reinterpret_cast<void*>(uintptr_t{0x12345678});
  callbackCalls = 0;
  ModuleRecord* r = make(0, 1, &countingCallback, handle);
  ASSERT_NE(r, nullptr);

  EXPECT_EQ(wordAt(r, 0), 0x5345504Cu);
  EXPECT_EQ(wordAt(r, 4), 1u);
  EXPECT_EQ(wordAt(r, 8), 0x12345678u);
  const uint32_t object = wordAt(r, 12);
  EXPECT_NE(object, 0u);
  EXPECT_NE(object, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r)));
  // Creation alone calls nothing back.
  EXPECT_EQ(callbackCalls, 0);
  EXPECT_EQ(close(r), 1);
}

TEST_P(EntryPoints, EveryCreationIsANewInstance) {
  ModuleRecord* first = make(0, 1, &countingCallback, nullptr);
  ModuleRecord* second = make(0, 1, &countingCallback, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first->object, second->object);
  EXPECT_EQ(close(first), 1);
  EXPECT_EQ(close(second), 1);
}

TEST_P(EntryPoints, NullCallbackIsAccepted) {
  ModuleRecord* r = make(0, 1, nullptr, this);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->magic, 0x5345504Cu);
  EXPECT_EQ(r->hostHandle, this);
  // Without a callback the instance counts no pins and still opens and closes.
  EXPECT_EQ(r->dispatcherEntry(r, OPCODE_OPEN, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(close(r), 1);
}

std::string sourceName(const ::testing::TestParamInfo<Source>& info) { return info.param.name; }

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Library, EntryPoints,
                         ::testing::Values(Source{"Linked", false}, Source{"LoadedFile", true}),
                         sourceName);
#else
INSTANTIATE_TEST_SUITE_P(Library, EntryPoints, ::testing::Values(Source{"Linked", false}),
                         sourceName);
#endif

// The allocation seam reaches only the module linked into this program, so the cases that
// count or refuse allocations run against it alone.
class LinkedAllocations : public ::testing::Test {
protected:
  void SetUp() override {
    allocations = 0;
    refuseAll = false;
    se::setAllocationFilter(&filter);
  }
  void TearDown() override { se::setAllocationFilter(nullptr); }

  static bool filter(std::size_t) {
    ++allocations;
    return !refuseAll;
  }
  static inline int allocations = 0;
  static inline bool refuseAll = false;
};

TEST_F(LinkedAllocations, RefusedRequestsAllocateNothing) {
  const int32_t requests[][2] = {{1, 1}, {0, 2}, {-1, 1}, {0, 0}, {INT32_MIN, INT32_MIN}};
  for (const auto& r : requests) {
    EXPECT_EQ(::makeModule(r[0], r[1], &countingCallback, nullptr), nullptr);
  }
  EXPECT_EQ(allocations, 0);

  // The count sees what a granted request takes, so a refusal that allocated would show.
  ModuleRecord* record = ::makeModule(0, 1, &countingCallback, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_GE(allocations, 1);
  record->dispatcherEntry(record, OPCODE_CLOSE, 0, 0, nullptr, 0.0f);
}

TEST_F(LinkedAllocations, NoMemoryGivesNull) {
  refuseAll = true;
  EXPECT_EQ(::makeModule(0, 1, &countingCallback, nullptr), nullptr);
  EXPECT_EQ(::makeModule(0, 1, nullptr, nullptr), nullptr);
  EXPECT_GE(allocations, 2);

  // Once memory is back, creation works again.
  refuseAll = false;
  ModuleRecord* record = ::makeModule(0, 1, nullptr, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->dispatcherEntry(record, OPCODE_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

} // namespace
