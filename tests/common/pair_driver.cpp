// Replaces files together the way the converters replace an output pair, so that tests
// can see a group fail or be ended between its renames:
//   pair_driver [-x] [-d] NAME...
// makes the temporary file of every NAME and writes "new\n" to each, then puts them all
// in place together; status 0 when every one took its place (after printing, for each
// NAME whose old file the system would not remove, what a writer says of it: "File
// 'NAME' holds the new output; its old contents ..."), 1 when none did (after a refused
// rename, printing the system's reason for it, and then, for each NAME whose rename the
// system would not undo, what a writer says of it: "File 'NAME' holds the new output:
// ..."), 3 when -x cannot be had here. What it prints is written out before a signal
// that came while the files took their places ends it, as a writer's report is.
//   -x  two names cannot be swapped, as on a file system that cannot swap them
//   -d  the last NAME turns into a directory once every temporary file exists, so that
//       its rename fails
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ReplacingFile.h"

namespace {

// renameat2 with RENAME_EXCHANGE fails with EINVAL, as where a file system has no swap;
// every other call goes through.
bool refuseExchange() {
  // The low half of the flags argument.
  constexpr size_t kFlags = offsetof(struct seccomp_data, args[4]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool breakLast = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-x") == 0 && !refuseExchange()) return 3;
    if (std::strcmp(argv[first], "-d") == 0) breakLast = true;
  }
  if (first == argc) return 2;
  std::vector<std::unique_ptr<tova::ReplacingFile>> files;
  std::vector<tova::ReplacingFile *> group;
  for (int i = first; i < argc; ++i) {
    files.push_back(std::make_unique<tova::ReplacingFile>());
    if (!files.back()->create(argv[i], ".replace-")) return 1;
    bool written = ::write(files.back()->fd(), "new\n", 4) == 4;
    if (::close(files.back()->fd()) != 0 || !written) return 1;
    group.push_back(files.back().get());
  }
  if (breakLast) {
    ::unlink(argv[argc - 1]);
    if (::mkdir(argv[argc - 1], 0755) != 0) return 2;
  }
  tova::SignalsHeld held;
  const size_t placed = tova::ReplacingFile::renameTogether(group, held);
  auto name = [&](size_t i) { return argv[first + static_cast<int>(i)]; };
  if (placed == group.size()) {
    for (size_t i = 0; i < placed; ++i)
      if (group[i]->dropRefused()) std::printf("%s\n", tova::leftOld("file", name(i), group[i]->oldKept()).c_str());
    return 0;
  }
  std::printf("%s\n", std::strerror(group[placed]->renameError()));
  for (size_t i = 0; i < placed; ++i)
    if (group[i]->undoRefused()) std::printf("%s\n", tova::keptNew("file", name(i), group[i]->oldKept()).c_str());
  std::fflush(stdout);
  return 1;
}
