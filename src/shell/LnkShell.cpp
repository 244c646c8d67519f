/*
 * Picks the shell's own switches out of arguments that also go to the linker, turns them back into
 * argument lists for the two converters, and checks the converters' output names against the
 * executable before anything runs. scanArguments fills one ShellOptions; codArguments,
 * hexArguments and convertedOverExecutable only read that struct. pathdir stands apart: it splits
 * a path into a caller's fixed buffer.
 */
#include "LnkShell.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/CommandLine.h"
#include "common/FileInfo.h"
#include "common/OutputNames.h"

namespace {

// Only these three switches carry a value, either glued to the switch (/ofile) or given as the
// next argument.
bool takesValue(char letter) { return letter == 'a' || letter == 'n' || letter == 'o'; }

}  // namespace

ShellOptions scanArguments(const std::vector<std::string> &args) {
  ShellOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // The linker sees the same argument first and reads it by the same rule, so an
    // absolute path is an input to both and never a switch of the shell alone.
    if (arg.size() < 2 || !tova::isSwitch(arg)) continue;
    // The letter is folded to lower case, so /O and /o are one switch; a switch given twice keeps
    // its later value, because each case overwrites its field.
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    std::string value;
    if (takesValue(letter)) {
      value = arg.substr(2);
      // Taking the value from the next argument also advances i, so that value is never scanned as
      // a switch of its own.
      if (value.empty() && i + 1 < args.size()) value = args[++i];
    }
    switch (letter) {
      case 'a':
        options.hexFormat = value;
        options.formatGiven = true;
        break;
      case 'd':
        options.noListing = true;
        break;
      case 'n':
        options.pageLength = value;
        options.pageLengthGiven = true;
        break;
      case 'o':
        options.outputName = value;
        options.outputNamed = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      default:
        break;
    }
  }
  return options;
}

std::vector<std::string> codArguments(const ShellOptions &options) {
  std::vector<std::string> args;
  if (options.verbose) args.push_back("/v");
  if (options.quiet) args.push_back("/q");
  if (options.noListing) args.push_back("/d");
  if (options.pageLengthGiven) {
    args.push_back("/n");
    args.push_back(options.pageLength);
  }
  args.push_back(options.outputName);
  return args;
}

std::vector<std::string> hexArguments(const ShellOptions &options) {
  std::vector<std::string> args;
  if (options.verbose) args.push_back("/v");
  if (options.quiet) args.push_back("/q");
  if (options.formatGiven) {
    args.push_back("/a");
    args.push_back(options.hexFormat);
  }
  args.push_back(options.outputName);
  return args;
}

std::string convertedOverExecutable(const ShellOptions &options) {
  const std::string &executable = options.outputName;
  std::vector<std::pair<std::string, const char *>> outputs;
  outputs.emplace_back(tova::codFileName(executable), "COD file");
  if (!options.noListing) outputs.emplace_back(tova::listFileName(executable), "Listing file");
  // vorlan splits the bytes only for that exact format name, as it reads it.
  const bool split = options.formatGiven && options.hexFormat == "INHX8S";
  for (std::string &name : tova::hexFileNames(tova::outputBase(executable), split))
    outputs.emplace_back(std::move(name), "Hex file");
  // Outputs are tested in the order COD, listing, hex files, so the message names the first clash
  // in that order.
  for (const auto &[name, kind] : outputs)
    if (tova::sameOutput(name, executable))
      return std::string(kind) + " '" + name + "' would overwrite the output file '" + executable +
             "' it is made from.";
  return {};
}

size_t pathdir(char *buffer, const char *path, size_t size) {
  const std::string_view text(path);
  size_t cut = text.rfind('/');
  if (cut == std::string_view::npos) cut = text.rfind('\\');
  const std::string_view directory = cut == std::string_view::npos ? std::string_view(".") : text.substr(0, cut);
  // Room for the backslash is asked for even when the directory already ends in one.
  if (size < directory.size() + 2) return directory.size() + 2;
  std::memcpy(buffer, directory.data(), directory.size());
  size_t length = directory.size();
  // Example: "dir/sub/f" with size 9 writes "dir/sub\" and returns 8; "f" writes ".\" and returns
  // 2; "/f" leaves an empty directory, writes a lone backslash and returns 1.
  if (directory.empty() || directory.back() != '\\') buffer[length++] = '\\';
  buffer[length] = '\0';
  return length;
}
