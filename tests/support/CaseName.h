#pragma once
// Names for the tests of a parameterised suite, given as the last argument of
// INSTANTIATE_TEST_SUITE_P: each test is named by its case, which says what failed and
// stays the same from build to build, so that a failing test can be run again by its
// name (ctest -R, --gtest_filter). Without one, gtest numbers the cases.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Process.h"

namespace testsupport {

// name as a part of a test's name: gtest takes only letters, digits and '_', so every
// other character becomes '_'.
inline std::string testName(std::string_view name) {
  std::string out(name);
  for (char &c : out) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) c = '_';
  }
  return out;
}

// Names each test by its case's `name`, or by the parameter itself when it is text.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
    if constexpr (requires { info.param.name; })
      return testName(info.param.name);
    else
      return testName(info.param);
  }
};
inline constexpr CaseName caseName;

// Names each test by its signal.
struct SignalCaseName {
  std::string operator()(const ::testing::TestParamInfo<int> &info) const { return signalName(info.param); }
};
inline constexpr SignalCaseName signalCaseName;

}  // namespace testsupport
