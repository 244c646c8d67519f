#pragma once
// Runs a call that may end the run in-process: a fatal error unwinds as
// tova::ExitRequest, so the test sees the status and what was printed.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "common/Entry.h"

namespace testsupport {

struct Ending {
  std::optional<int> status;  // empty when the call returned
  std::string out;            // standard output while it ran
  bool printed(const std::string &text) const { return out.find(text) != std::string::npos; }
};

inline Ending endingOf(const std::function<void()> &call) {
  Ending e;
  ::testing::internal::CaptureStdout();
  try {
    call();
  } catch (const tova::ExitRequest &request) {
    e.status = request.status;
  }
  e.out = ::testing::internal::GetCapturedStdout();
  return e;
}

// The message of the tova::ReadFailure that the call ends with; empty when it returns.
inline std::string readFailureOf(const std::function<void()> &call) {
  try {
    call();
  } catch (const tova::ReadFailure &failure) {
    return failure.message;
  }
  return "";
}

}  // namespace testsupport
