// sandril: converts a linked executable into a COD debug file and a paged listing.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cod/Coff2Cod.h"
#include "coff/Coff.h"
#include "common/CommandLine.h"
#include "common/Entry.h"
#include "common/Error.h"
#include "common/TextIO.h"
#include "common/Version.h"

namespace {

// The page length as the C library's atoi reads it, held to 32 bits.
int32_t pageLengthOf(const char *text) {
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A switch matches exactly, except that its letter may be written in either case.
bool isOption(const std::string &arg, char letter) { return tova::switchLetter(arg) == letter; }

std::string programName(const char *argv0) {
  std::string name = argv0 ? argv0 : "sandril";
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

int usage(const std::string &program) {
  if (!Error::isQuiet())
    std::printf("Usage: %s [-n, /n <listingPageLength>] [-d, /d] [-q, /q] <coffFile>\n", program.c_str());
  return 1;
}

int convert(int argc, char **argv) {
  const std::string program = programName(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i)
    if (isOption(argv[i], 'q')) Error::quiet(true);
  if (!Error::isQuiet()) std::printf("%s\n%s\n", Version::coff2cod(), Version::notice());

  int32_t pageLength = 0;
  bool pageLengthSeen = false;
  bool noListing = false;
  bool haveName = false;
  std::string coffName;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (isOption(arg, 'n')) {
      if (i + 1 >= argc) return usage(program);
      pageLength = pageLengthOf(argv[++i]);
      pageLengthSeen = true;
    } else if (isOption(arg, 'q')) {
      // the pre-scan has acted
    } else if (isOption(arg, 'v')) {
      Error::verbose(true);
    } else if (isOption(arg, 'd')) {
      noListing = true;
    } else {
      if (haveName) return usage(program);
      coffName = arg;
      haveName = true;
    }
  }
  if (!haveName) return usage(program);
  if (noListing && pageLengthSeen)
    Error::report(Error::warning, "main()", "no listing file generated: /n switch ignored");

  tova::OutputGuard outputs;
  std::unique_ptr<Coff> coff = Coff::make(coffName);
  if (!coff) Error::terminate(1);
  Coff2Cod converter;
  Cod *cod = converter.transform(*coff, pageLength, noListing);
  if (!cod) Error::terminate(1);
  cod->preWrite();
  // Both files are written before either replaces its old one.
  tova::OutFile codFile;
  if (!cod->write(converter.codName(), codFile)) Error::terminate(1);
  if (!converter.placeOutputs(codFile)) Error::terminate(1);
  coff.reset();
  outputs.keep();
  return Error::summarize(0);
}

}  // namespace

int main(int argc, char **argv) { return tova::runMain(argc, argv, convert); }
