#pragma once
// What orben prints around a command's own lines, for the tests that run it.

#include <string>

namespace orbentest {

inline const std::string kBanner = "ORBEN 3.10.03, Librarian\nPart of the Telvar tool chain; no warranties\n\n";

// The summary after n counted errors.
inline std::string errors(int n) { return "Errors    : " + std::to_string(n) + "\n\n"; }

// One reported error and the summary that counts it.
inline std::string failure(const std::string &message) { return "Error - " + message + "\n" + errors(1); }

}  // namespace orbentest
