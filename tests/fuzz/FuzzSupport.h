#pragma once
// What every fuzz target shares: a private working directory, silent error reports,
// and runs that a fatal error may end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzzsupport {

// Creates this process's working directory under TMPDIR (or /tmp), makes it the current
// directory, silences the error reports (unless TOVA_FUZZ_VERBOSE is set) and removes the directory at exit.
void setUp();
// The working directory (absolute).
const std::string &workDir();

// Runs one conversion or read: false when a fatal error ended it.
bool survives(const std::function<void()> &call);

// Writes bytes to name in the working directory and returns the name.
std::string writeInput(const std::string &name, const uint8_t *data, size_t size);
std::string writeInput(const std::string &name, const std::vector<uint8_t> &bytes);
std::string writeInput(const std::string &name, const std::string &text);
std::vector<uint8_t> readOutput(const std::string &name);
// The names in the working directory, hidden ones too.
std::vector<std::string> workDirEntries();

// Several inputs in one fuzz input: the pieces between occurrences of kCut.
extern const std::string kCut;
std::vector<std::string> splitInput(const uint8_t *data, size_t size, size_t maxPieces);
std::string joinPieces(const std::vector<std::string> &pieces);

// A failed check of a target's own property (not a reader's report): aborts, so the
// fuzzer records the input.
void require(bool condition, const char *what);

}  // namespace fuzzsupport
