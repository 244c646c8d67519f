#pragma once
// Runs a program as a child process and captures what it prints and its status.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -999;      // exit status as the parent sees it (255 for -1), or -999 if killed
  int signal = 0;         // terminating signal, 0 when it exited
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs program with args (argv[0] is the program path) in directory cwd (empty: the
// current one), with standard input closed and TZ set to UTC.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd = "");

// Path of a built program of the tool chain.
std::string programPath(const std::string &name);

// A fresh, empty temporary directory, removed by the destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return cPath; }
  std::string file(const std::string &name) const { return cPath + "/" + name; }

private:
  std::string cPath;
};

std::vector<uint8_t> readBytes(const std::string &path);
std::string readText(const std::string &path);
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);
void writeText(const std::string &path, const std::string &text);
bool exists(const std::string &path);

}  // namespace testsupport
