// The linker's command line: options, input names and the help screen.
#include "linker/Parser.h"

#include <algorithm>
#include <cctype>

#include "common/CommandLine.h"
#include "common/Entry.h"
#include "common/Error.h"
#include "common/FileInfo.h"
#include "common/TextUtil.h"

namespace {

// The length test is made on the name FileInfo gives, and the extension is matched without regard
// to case, so ".LKR" counts as a command file.
bool extIs(const std::string &name, const char *ext, size_t minNameLength) {
  FileInfo info(name);
  std::string fileName = info.name();
  return fileName.size() > minNameLength && equalsIgnoringCase(info.ext(), ext);
}

// These switches take a value, either joined to the letter ("/ofile") or as the next argument.
bool takesValue(char letter) {
  switch (letter) {
    case 'a': case 'k': case 'l': case 'm': case 'n': case 'o': return true;
    default: return false;
  }
}

}  // namespace

bool Parser::isObjectFile(const std::string &name) { return extIs(name, ".o", 2); }
bool Parser::isLibraryFile(const std::string &name) { return extIs(name, ".lib", 4); }
bool Parser::isCmdFile(const std::string &name) { return extIs(name, ".lkr", 4); }
bool Parser::isFile(const std::string &name) { return !FileInfo(name).name().empty(); }
// Only emptiness is checked; nothing here looks for the directory on disk.
bool Parser::isDir(const std::string &name) { return !name.empty(); }

// A path list is cut at ';'; it must yield at least one piece and no empty one.
bool Parser::pathList(const std::string &value, std::list<std::string> &pieces) {
  pieces = split(value, ';');
  return !pieces.empty() && std::all_of(pieces.begin(), pieces.end(), isDir);
}

// Only decimal digits pass: no sign, no spaces; the text is never converted, so a long run of
// digits is not checked for range.
bool Parser::isNum(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reports the message as an error, then terminates with status 1.
void Parser::usage(const std::string &message) {
  Error::report(Error::error, "Parser::usage()", message);
  Error::terminate(1);
}

void Parser::showHelp() {
  static const char *const lines[] = {
      "Syntax:   telvar { cmdfile | [objfile] | [libfile] | [option] } ...  ",
      "  'cmdfile' is the name of a linker command file.              ",
      "       All linker command files must have the extension '.lkr' ",
      "  'objfile' is the name of an assembler or compiler generated object file. ",
      "       All object files must have the extension '.o'.          ",
      "  'libfile' is the name of a librarian created library file.   ",
      "       All library files must have the extension '.lib'.       ",
      "  'option'  is a linker command line option described below.   ",
      "",
      "Linker command line options:                                   ",
      "   /o <filename>   : specify output file 'filename', default is 'a.out'  ",
      "   /m <filename>   : create map file 'filename'                          ",
      "   /l <pathlist>   : list of directories to search for library/object files",
      "   /k <pathlist>   : list of directories to search for linker command files",
      "   /n <length>     : number of lines per listing page (0 = no pagination)",
      "   /h, /?          : show this help screen                   ",
      "   /a <hexformat>  : specify format of hex programming file  ",
      "                     valid formats are INHX8M, INHX8S, INHX32",
      "   /d              : don't create listing file               ",
      "   /q              : quiet mode operation (display no warnings or errors)",
      "   /v              : verbose mode operation (display all warnings and errors)",
  };
  // Each line of the table is written with its trailing spaces as they stand, then the program
  // exits with -1.
  std::ostream &out = tova::lastOutput();
  for (const char *line : lines) out << line << '\n';
  tova::exitWith(-1);
}

void Parser::parse(int argc, char **argv, ParserClient &client) {
  // Each client call writes its reason for refusing here, and usage shows it.
  std::string err;  // shared by every client call of the command line
  bool haveCmdFile = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!tova::isSwitch(arg)) {
      // Stays true for a command file, which is parsed at once rather than handed to the client.
      bool accepted = true;
      if (isObjectFile(arg)) {
        accepted = client.AddObjectFile(arg, err);
      } else if (isLibraryFile(arg)) {
        accepted = client.AddLibraryFile(arg, err);
      } else if (isCmdFile(arg)) {
        parseCmdFile(arg, client);
        haveCmdFile = true;
      } else {
        usage("unrecognized input: " + arg);
      }
      if (!accepted) usage(err);
      continue;
    }

    // A switch with nothing after its sign gives the letter '\0', which falls to the
    // unknown-switch case.
    char letter = arg.size() > 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1]))) : '\0';
    // The lowered letter is written back, so "/O" and "/o" take the same case and any message
    // shows the lowered form.
    if (arg.size() > 1) arg[1] = letter;
    std::string value;
    if (takesValue(letter)) {
      value = arg.substr(2);
      // For "/o out.cof" given as two arguments, substr(2) is empty, so the next argument is taken
      // and i advanced past it, and it is not read again as an input; with no argument left the
      // value stays empty and the switch's own check reports it.
      if (value.empty() && i + 1 < argc) value = argv[++i];
    }

    std::list<std::string> pieces;
    switch (letter) {
      case '?':
      case 'h':
        showHelp();
      case 'a':
        if (value != "INHX8M" && value != "INHX8S" && value != "INHX32") usage("-a switch requires <hexformat>");
        break;
      case 'd':
        break;
      case 'k':
        if (!pathList(value, pieces)) usage("-k switch requires <pathlist>");
        // Unlike /l, every piece is checked before any is kept, so a bad list adds no directory.
        cLkrPaths.insert(cLkrPaths.end(), pieces.begin(), pieces.end());
        break;
      case 'l':
        // Each directory is handed on before the next one is looked at.
        pieces = split(value, ';');
        // Directories before a bad piece have already reached the client when usage is called.
        if (pieces.empty()) usage("-l switch requires <pathlist>");
        for (const auto &dir : pieces) {
          if (!isDir(dir)) usage("-l switch requires <pathlist>");
          if (!client.AddLibPath(dir, err)) usage(err);
        }
        break;
      case 'm':
        if (!isFile(value)) usage("-m switch requires <filename>");
        if (!client.AddMapFile(value, err)) usage(err);
        break;
      case 'n':
        if (!isNum(value)) usage("-n switch requires <length>");
        // The length is only validated; it is not kept or passed on.
        break;
      case 'o':
        if (!isFile(value)) usage("-o switch requires <filename>");
        if (!client.AddOutputFile(value, err)) usage(err);
        break;
      case 'q':
        Error::quiet(true);
        break;
      case 's':
        if (!client.AddStrip(true, err)) usage(err);
        break;
      case 'v':
        Error::verbose(true);
        break;
      default:
        usage("unknown switch: " + arg);
    }
  }
  // Checked after the loop, since with no arguments the loop does not run.
  if (argc <= 1) showHelp();
  // A command file is required even when object and library files were given.
  if (!haveCmdFile) usage("linker command file required.");
}
