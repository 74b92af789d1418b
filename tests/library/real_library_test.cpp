// The record sits at byte 8 of the object it names, in the module linked in and in the
// library file users get, loaded as a host loads it.
#include <gtest/gtest.h>

#include "host/se_module_base.h"
#include "tools/standin_host/standin_host.h"

namespace {

TEST(LinkedModule, RecordSitsAtByteEightOfItsObject) {
  standin::Instance waveshaper(standin::factoryOf(standin::ModuleLibrary::linked()));
  ASSERT_TRUE(waveshaper.alive());
  const char* object = reinterpret_cast<const char*>(waveshaper.record()->object);
  EXPECT_EQ(reinterpret_cast<const char*>(waveshaper.record()) - object, 8);
}

#if defined(_WIN32)
TEST(RealLibrary, LoadsUnderWineAndOpensThroughItsRecord) {
  std::string error;
  standin::ModuleLibrary library = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &error);
  ASSERT_NE(library.makeModule, nullptr) << error;
  standin::Instance host(standin::factoryOf(library));
  ASSERT_TRUE(host.alive());
  const char* object = reinterpret_cast<const char*>(host.record()->object);
  EXPECT_EQ(reinterpret_cast<const char*>(host.record()) - object, 8);
  host.open();
  EXPECT_EQ(host.routineChanges, 1);
  EXPECT_EQ(host.close(), 1);
  EXPECT_TRUE(host.violations.empty()) << ::testing::PrintToString(host.violations);
}
#endif

} // namespace
