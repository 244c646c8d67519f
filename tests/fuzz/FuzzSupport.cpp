/*
 * Gives every fuzz target one private temporary directory, which setUp makes current so that the
 * targets' relative file names land in it, and which is removed at exit. Helpers write inputs
 * there, read outputs back (empty when the file is absent) and list what a run left behind.
 * survives turns a fatal error's ExitRequest into false, and require aborts so that the fuzzer
 * keeps the input.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/Entry.h"
#include "common/Error.h"

namespace fuzzsupport {

namespace {
// Stays empty until setUp succeeds; both setUp and the exit cleanup test it.
std::string gWorkDir;

// The targets' own writes make files only, so the directory empties with remove.
void removeWorkDir() {
  if (gWorkDir.empty()) return;
  for (const std::string &name : workDirEntries()) std::remove((gWorkDir + "/" + name).c_str());
  // Leaves the directory before removing it, and removes it only when that move worked.
  if (::chdir("/") == 0) ::rmdir(gWorkDir.c_str());
}
}  // namespace

const std::string kCut = "\n--8<--\n";

void setUp() {
  if (!gWorkDir.empty()) return;
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tova-fuzz-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()) || ::chdir(buf.data()) != 0) {
    std::perror("tova fuzz working directory");
    std::abort();
  }
  gWorkDir = buf.data();
  std::atexit(removeWorkDir);
  // TOVA_FUZZ_VERBOSE=1 shows the reports, for looking into one input.
  Error::quiet(!std::getenv("TOVA_FUZZ_VERBOSE"));
}

const std::string &workDir() { return gWorkDir; }

bool survives(const std::function<void()> &call) {
  try {
    call();
    return true;
  } catch (const tova::ExitRequest &) {
    return false;
  }
}

std::string writeInput(const std::string &name, const uint8_t *data, size_t size) {
  std::FILE *f = std::fopen(name.c_str(), "wb");
  // An empty input skips fwrite, whose zero item count would otherwise read as a failed write.
  if (!f || (size && std::fwrite(data, size, 1, f) != 1) || std::fclose(f) != 0) {
    std::perror(name.c_str());
    std::abort();
  }
  return name;
}

std::string writeInput(const std::string &name, const std::vector<uint8_t> &bytes) {
  return writeInput(name, bytes.data(), bytes.size());
}

std::string writeInput(const std::string &name, const std::string &text) {
  return writeInput(name, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::vector<uint8_t> readOutput(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> workDirEntries() {
  std::vector<std::string> names;
  DIR *dir = ::opendir(gWorkDir.c_str());
  if (!dir) return names;
  while (dirent *e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<std::string> splitInput(const uint8_t *data, size_t size, size_t maxPieces) {
  std::string all(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> pieces;
  size_t start = 0;
  // Stops one short of maxPieces so that the last piece keeps every later cut: with maxPieces 2,
  // the input "a", cut, "b", cut, "c" gives "a" and then "b", cut, "c". At least one piece always
  // comes back, and it is empty for empty input.
  while (pieces.size() + 1 < maxPieces) {
    size_t cut = all.find(kCut, start);
    if (cut == std::string::npos) break;
    pieces.push_back(all.substr(start, cut - start));
    start = cut + kCut.size();
  }
  pieces.push_back(all.substr(start));
  return pieces;
}

std::string joinPieces(const std::vector<std::string> &pieces) {
  std::string all;
  for (size_t i = 0; i < pieces.size(); ++i) all += (i ? kCut : std::string()) + pieces[i];
  return all;
}

void require(bool condition, const char *what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

}  // namespace fuzzsupport
