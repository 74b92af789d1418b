// The library file renders the seeded scenario exactly as the native build does, bit for
// bit: same curve, same rounding, whatever the compiler and runtime. The native outputs
// come from the native tree's native_outputs test (run before this tree's tests); without
// them this case is skipped, never passed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace {

// A Unix path, as the build passes it, names the same file on Wine's Z: drive.
std::string windowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST(CrossBuild, LibraryFileMatchesTheNativeBuildBitForBit) {
  std::vector<uint32_t> left, right;
  std::string error;
  if (!scenario::read(windowsPath(OMBRELUNE_NATIVE_OUTPUTS), &left, &right, &error)) {
    ASSERT_EQ(error, "absent") << OMBRELUNE_NATIVE_OUTPUTS << ": " << error;
    GTEST_SKIP() << "no native outputs at " << OMBRELUNE_NATIVE_OUTPUTS
                 << ": build and test the native tree first";
  }

  std::string loadError;
  const standin::ModuleLibrary library = standin::ModuleLibrary::load(OMBRELUNE_SEM_PATH, &loadError);
  ASSERT_NE(library.makeModule, nullptr) << loadError;
  const scenario::Rendering r = scenario::render(standin::factoryOf(library));
  EXPECT_TRUE(r.violations.empty()) << ::testing::PrintToString(r.violations);

  ASSERT_EQ(r.left.size(), left.size()) << "the scenario differs between the trees; rebuild both";
  int wrong = 0;
  for (size_t i = 0; i < left.size() && wrong < 5; ++i) {
    if (r.left[i] != left[i] || r.right[i] != right[i]) {
      ADD_FAILURE() << "sample " << i << ": x " << r.input[i] << " a " << r.amount[i] << " l "
                    << r.level[i] << std::hex << " gave 0x" << r.left[i] << ", 0x" << r.right[i]
                    << ", the native build 0x" << left[i] << ", 0x" << right[i];
      ++wrong;
    }
  }
}

} // namespace
