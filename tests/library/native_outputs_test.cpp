// Renders the seeded scenario through the module built natively, holds every sample
// against the reference curve and leaves the outputs in a file of this build tree, where
// the Windows build's cross-build test finds them.
#include <gtest/gtest.h>

#include "tests/support/reference.h"
#include "scenario.h"

namespace {

TEST(NativeOutputs, MatchTheReferenceAndAreKeptForTheWindowsBuild) {
  const scenario::Rendering r = scenario::render(standin::factoryOf(standin::ModuleLibrary::linked()));
  EXPECT_TRUE(r.violations.empty()) << ::testing::PrintToString(r.violations);
  ASSERT_GT(r.left.size(), 0u);

  int wrong = 0;
  for (size_t i = 0; i < r.left.size() && wrong < 5; ++i) {
    const reference::Pair want = reference::shape(r.formula[i], r.input[i], r.amount[i], r.level[i]);
    if (!support::sameSample(want.left, support::floatOf(r.left[i])) ||
        !support::sameSample(want.right, support::floatOf(r.right[i]))) {
      ADD_FAILURE() << "sample " << i << ": x " << r.input[i] << " a " << r.amount[i] << " l "
                    << r.level[i] << " gave " << support::floatOf(r.left[i]) << ", "
                    << support::floatOf(r.right[i]) << " instead of " << want.left << ", "
                    << want.right;
      ++wrong;
    }
  }

  ASSERT_TRUE(scenario::write(OMBRELUNE_NATIVE_OUTPUTS, r)) << "cannot write " << OMBRELUNE_NATIVE_OUTPUTS;
  std::vector<uint32_t> left, right;
  std::string error;
  ASSERT_TRUE(scenario::read(OMBRELUNE_NATIVE_OUTPUTS, &left, &right, &error)) << error;
  EXPECT_EQ(left, r.left);
  EXPECT_EQ(right, r.right);
}

} // namespace
