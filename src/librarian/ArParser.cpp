/*
 * Reads the librarian's command line and hands one command to the client. Words are classified in
 * order; /q sets quiet mode and the scan goes on. A help word or an unrecognised word shows the
 * help text, which ends with tova::exitWith(-1). The first command word ends the scan: the next
 * argument must be a library name ending in .lib, and every argument after that must be an object
 * name ending in .o. Any refusal, including one from client.AddCommand, goes through usage, which
 * reports it and terminates.
 */
#include "librarian/ArParser.h"

#include <cctype>
#include <list>

#include "common/CommandLine.h"
#include "common/Entry.h"
#include "common/Error.h"
#include "common/FileInfo.h"
#include "common/TextUtil.h"

namespace {

const char *const kUsage = "Usage:  orben [/q] /{ctdrx} LIBRARY [MEMBER...] ";

const char *const kHelp[] = {
    "Syntax:   orben [/q] /{ctdrxh} LIBRARY [MEMBER...]  ",
    "  /q      : quiet mode                       ",
    "  /c      : create library LIBRARY           ",
    "  /t      : list library LIBRARY             ",
    "  /d      : delete MEMBER from LIBRARY       ",
    "  /r      : add or replace MEMBER in LIBRARY ",
    "  /x      : extract MEMBER from LIBRARY      ",
    "  /h, /?  : show this help screen            ",
};

// The file-name part must be longer than minName characters and carry the extension.
bool hasExtension(const std::string &path, size_t minName, const char *ext) {
  FileInfo info(path);
  return info.name().size() > minName && equalsIgnoringCase(info.ext(), ext);
}

enum class Word { command, help, quiet, other };

Word classify(const std::string &arg, ArParserClient::Command &command) {
  static const struct {
    char letter;
    ArParserClient::Command command;
  } kCommands[] = {{'c', ArParserClient::create},
                   {'t', ArParserClient::list},
                   {'d', ArParserClient::erase},
                   {'r', ArParserClient::replace},
                   {'x', ArParserClient::extract}};
  char letter = tova::switchLetter(arg);
  for (const auto &c : kCommands) {
    if (letter == c.letter) {
      command = c.command;
      return Word::command;
    }
  }
  // "/?" is compared whole rather than through switchLetter.
  if (letter == 'h' || arg == "/?") return Word::help;
  if (letter == 'q') return Word::quiet;
  return Word::other;
}

}  // namespace

bool ArParser::isQuietSwitch(const std::string &arg) { return tova::switchLetter(arg) == 'q'; }

void ArParser::parse(int argc, char **argv, ArParserClient &client) {
  std::string error;
  bool hasCommand = false;
  for (int i = 1; i < argc; ++i) {
    // This value is only a placeholder; classify overwrites it when it returns Word::command.
    ArParserClient::Command command = ArParserClient::create;
    switch (classify(argv[i], command)) {
      case Word::quiet:
        Error::quiet(true);
        continue;
      case Word::help:
      case Word::other:
        // There is no break here: the fall into Word::command relies on showHelp ending the run.
        showHelp();
      case Word::command:
        break;
    }
    hasCommand = true;
    // A missing library argument becomes an empty string, which usage then refuses.
    std::string library = i + 1 < argc ? argv[i + 1] : "";
    if (library.empty() || !isArchiveFile(library)) usage("library filename is required");
    std::list<std::string> members;
    // Every remaining argument is taken as a member. A switch placed after the library, such as
    // /q, therefore fails the .o test.
    for (int m = i + 2; m < argc; ++m) {
      std::string member = argv[m];
      if (member.empty() || !isObjectFile(member)) usage("invalid object filename");
      members.push_back(member);
    }
    // When AddCommand leaves error empty, usage falls back to the short usage line.
    if (!client.AddCommand(command, library, members, error)) usage(error);
    // One command word per run: nothing after it is read as another.
    break;
  }
  // With no command word, help is shown; a quiet run returns without doing anything.
  if (!hasCommand && !Error::isQuiet()) showHelp();
}

void ArParser::usage(const std::string &message) {
  Error::report(Error::error, "ArParser::usage()", message.empty() ? std::string(kUsage) : message);
  Error::terminate(1);
}

void ArParser::showHelp() {
  std::ostream &out = tova::lastOutput();
  for (const char *line : kHelp) out << line << '\n';
  out << '\n';
  tova::exitWith(-1);
}

bool ArParser::isFile(const std::string &path) { return !FileInfo(path).name().empty(); }

bool ArParser::isNum(const std::string &text) {
  // Empty text is not a number, and a sign, space or point rejects it.
  if (text.empty()) return false;
  for (char c : text) {
    // The cast keeps std::isdigit defined for bytes above 127.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool ArParser::isObjectFile(const std::string &path) { return hasExtension(path, 2, ".o"); }

// Both this and isObjectFile require a name part longer than the given minimum and compare the
// extension without case.
bool ArParser::isArchiveFile(const std::string &path) { return hasExtension(path, 4, ".lib"); }
