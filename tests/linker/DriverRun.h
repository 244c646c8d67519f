#pragma once
// Runs the parser drivers as processes: they start up like the linker and
// either record every client call or hand the calls to the real Linker.
#include <string>
#include <vector>

#include "Process.h"

namespace linkertest {

inline const std::string kBanner = "TELVAR 3.10.03, Linker\nPart of the Telvar tool chain; no warranties\n";

inline std::string errorEnd(const std::string &message) { return "Error - " + message + "\nErrors    : 1\n\n"; }

inline testsupport::RunResult record(const std::vector<std::string> &args, const std::string &cwd = "") {
  return testsupport::run(std::string(TOVA_DRIVER_DIR) + "/parser_record_driver", args, cwd);
}

inline testsupport::RunResult withLinker(const std::vector<std::string> &args, const std::string &cwd = "") {
  return testsupport::run(std::string(TOVA_DRIVER_DIR) + "/parser_linker_driver", args, cwd);
}

}  // namespace linkertest
