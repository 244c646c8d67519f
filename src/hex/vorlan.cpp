// vorlan: writes the program memory of a linked executable as Intel HEX.

#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "coff/Coff.h"
#include "common/CommandLine.h"
#include "common/Entry.h"
#include "common/Error.h"
#include "common/FileInfo.h"
#include "common/TextUtil.h"
#include "common/Version.h"
#include "hex/coff2hex.h"

namespace {

const char kUsage[] =
    "Usage: vorlan [/a <hexformat>] [/r 0xBBBB-0xEEEE]... [/q] <coffFile>\n"
    "   where, <hexformat> is {INHX32, INHX8S, INHX8M} \n"
    "          0xBBBB is the beginning program memory address of a range to include\n"
    "          0xEEEE is the ending program memory address of a range to include\n"
    "   If no /r option is present, all rom sections will be included.\n"
    "\n";

// Messages of the argument scan are no counted errors; the program returns 1 after one.
int usageError(const std::string &message) {
  if (!Error::isQuiet()) tova::lastOutput() << message;
  return 1;
}

// Only these exact upper-case words match. Anything else, the empty string included, returns false
// and leaves format as it was.
bool parseFormat(const std::string &value, Hex::HexFormat &format) {
  if (value == "INHX8M")
    format = Hex::INHX8M;
  else if (value == "INHX8S")
    format = Hex::INHX8S;
  else if (value == "INHX32")
    format = Hex::INHX32;
  else
    return false;
  return true;
}

bool parseRange(const std::string &value, AddrRangeList &ranges) {
  // Exactly two pieces are needed, so "0x10" and "0x10-0x20-0x30" are both refused. str2ul then
  // turns each piece into a number.
  std::list<std::string> pieces = split(value, '-');
  if (pieces.size() != 2) return false;
  uint32_t begin = str2ul(pieces.front());
  uint32_t end = str2ul(pieces.back());
  // Equal ends are accepted and select one location; only a reversed pair is refused.
  if (end < begin) return false;
  ranges.emplace_back(begin, end);
  return true;
}

// The input is never overwritten, whether by its own name or through a link, nor
// one file of the INHX8S pair by the other.
bool outputSparesInput(const Hex &hex, Hex::HexFormat format, const std::string &input) {
  const std::vector<std::string> names = hex.fileNames(format);
  for (size_t i = 0; i < names.size(); ++i) {
    // Each name is checked against the input before it is compared with the names written before
    // it.
    if (tova::sameFile(names[i], input)) {
      Error::report(Error::error, "main()",
                    "Hex file '" + names[i] + "' would overwrite the input file '" + input + "'.");
      return false;
    }
    // Each name is compared only with earlier names, so every pair is tested once; in practice
    // that is the INHX8S low and high pair.
    for (size_t j = 0; j < i; ++j) {
      if (tova::sameOutput(names[i], names[j])) {
        Error::report(Error::error, "main()",
                      "Hex file '" + names[i] + "' would overwrite the hex file '" + names[j] + "'.");
        return false;
      }
    }
  }
  return true;
}

int convert(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  // This pre-scan runs before the banner, so a /q anywhere on the line silences the banner, even
  // one after the file name.
  for (const std::string &arg : args)
    if (tova::switchLetter(arg) == 'q') Error::quiet(true);
  if (!Error::isQuiet()) std::cout << Version::coff2hex() << '\n' << Version::notice() << '\n' << std::flush;

  // INHX32 is the default when no /a is given.
  Hex::HexFormat format = Hex::INHX32;
  AddrRangeList ranges;
  std::string fileName;
  for (size_t i = 1; i < args.size(); ++i) {
    switch (tova::switchLetter(args[i])) {
      case 'r':
        // A /r as the last argument has no value and gets the general usage text.
        if (i + 1 >= args.size()) return usageError(kUsage);
        if (!parseRange(args[++i], ranges)) return usageError("/r requires 0xBBBB-0xEEEE where 0xEEEE >= 0xBBBB\n");
        break;
      case 'q':  // taken by the quiet pre-scan
        break;
      case 'v':
        Error::verbose(true);
        break;
      case 'a': {
        // A /a with nothing after it passes an empty string, which parseFormat refuses, so the /a
        // message is shown.
        std::string value = i + 1 < args.size() ? args[++i] : std::string();
        if (!parseFormat(value, format)) return usageError("-a switch requires {INHX32, INHX8S, INHX8M}\n");
        break;
      }
      default:
        // Any word not matched above is taken as the input name, and a second such word is a usage
        // error.
        if (!fileName.empty()) return usageError(kUsage);
        fileName = args[i];
    }
  }

  if (fileName.empty()) return usageError(kUsage);
  tova::OutputGuard outputs;
  // A HEX file holds section contents alone: the symbols and line numbers go unread.
  std::unique_ptr<Coff> coff = Coff::make(fileName, Coff::contentsOnly);
  if (!coff) Error::terminate(1);
  coff2hex converter;
  Hex *hex = converter.transform(*coff, ranges);
  if (!hex) Error::terminate(1);
  // This check must follow transform, because fileNames builds the output names from
  // cFileBaseName, which transform sets.
  if (!outputSparesInput(*hex, format, fileName)) Error::terminate(1);
  if (!hex->write(format)) Error::terminate(1);
  coff.reset();
  // outputs.keep() is reached only when no error was counted.
  if (Error::errors() == 0) outputs.keep();
  return Error::summarize(Error::errors() == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char **argv) { return tova::runMain(argc, argv, convert); }
