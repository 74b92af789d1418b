// The library file users get, loaded as a host loads it: its record must sit in its object
// as the linked module's does.
#include <gtest/gtest.h>

#include "host/se_module_base.h"
#include "tools/standin_host/standin_host.h"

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
