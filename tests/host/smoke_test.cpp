/*
 * Opens a module through its record, linked in and, on Windows, loaded from the library file,
 * expecting no violations.
 */
#include <gtest/gtest.h>

#include "host/se_module_base.h"
#include "tools/standin_host/standin_host.h"

TEST(Smoke, ModuleOpensThroughRecord) {
  standin::Instance host(standin::factoryOf(standin::ModuleLibrary::linked()));
  ASSERT_TRUE(host.alive());
  host.open();
  // A plain base module changes no routine on opening, so the 1 shows this module set its own.
  EXPECT_EQ(host.routineChanges, 1);
  EXPECT_TRUE(host.violations.empty());
}

#if defined(_WIN32)
TEST(Smoke, RealLibraryLoadsUnderWine) {
  std::string error;
  standin::ModuleLibrary library = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &error);
  ASSERT_NE(library.makeModule, nullptr) << error;
  standin::Instance host(standin::factoryOf(library));
  ASSERT_TRUE(host.alive());
  host.open();
  EXPECT_EQ(host.routineChanges, 1);
  EXPECT_TRUE(host.violations.empty());
}
#endif
