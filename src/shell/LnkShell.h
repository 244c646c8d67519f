#pragma once
// The build shell's reading of its own command line: which switches concern the
// converters, and the argument lists each converter is started with.

#include <cstddef>
#include <string>
#include <vector>

struct ShellOptions {
  std::string outputName = "a.out";
  std::string pageLength;
  std::string hexFormat;
  bool outputNamed = false;
  bool pageLengthGiven = false;
  bool noListing = false;
  bool formatGiven = false;
  bool quiet = false;
  bool verbose = false;
};

// Scans the arguments after the program name. Every argument also goes to the
// linker unchanged; this only picks out what the converters need.
ShellOptions scanArguments(const std::vector<std::string> &args);

// The arguments after the program name for sandril and for vorlan, one entry per
// word the converter must see, so values with blanks or quotes arrive whole.
std::vector<std::string> codArguments(const ShellOptions &options);
std::vector<std::string> hexArguments(const ShellOptions &options);

// The converters write beside the executable, under names derived from its own
// (tova::codFileName and the like); an executable named as one of them would be
// written over by that converter after the link. The message that names the first
// such output of this run and the executable; empty when there is none.
std::string convertedOverExecutable(const ShellOptions &options);

// Writes the directory part of path, ended by one backslash, and its terminator
// into buffer. The directory part is the text before the last '/' or, when there
// is none, before the last backslash; a path with neither lies in ".". A buffer
// of fewer than the directory's length plus two bytes receives nothing. Returns
// the length written, or the size needed when the buffer was too small.
size_t pathdir(char *buffer, const char *path, size_t size);
