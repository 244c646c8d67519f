// The linker script reader: finds a script, reads it whole as one version of the
// file, and hands every declaration of its lines to the client.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "coff/ImageIO.h"
#include "common/CommandLine.h"
#include "common/Error.h"
#include "common/FileInfo.h"
#include "common/TextUtil.h"
#include "common/WholeRead.h"
#include "linker/Parser.h"

namespace {

const size_t kMaxLineLength = 1023;

// Each nested INCLUDE keeps the including file's text and its reading on the stack;
// no real target needs more than a few levels, and a chain of thousands would
// exhaust the stack.
const int kMaxIncludeDepth = 100;

// Where a line comes from, for messages: 'file:line'.
std::string where(const std::string &file, int line) { return "'" + file + ":" + std::to_string(line) + "'"; }

// The path to open for a name: a backslash path is turned into the form the
// file system knows, the same one the existence test used.
std::string openPath(const std::string &name) {
  FileInfo info(name);
  return info.hasPath() ? info.fullName() : name;
}

enum class LineResult { line, end, tooLong };

// Takes the next line off the front of text: at most kMaxLineLength characters before
// its line end (LF or CR LF; the last line may have none).
LineResult nextLine(std::string_view &text, std::string &line) {
  if (text.empty()) return LineResult::end;
  const size_t lf = text.find('\n');
  std::string_view taken = text.substr(0, lf);
  text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  if (!taken.empty() && taken.back() == '\r') taken.remove_suffix(1);
  if (taken.size() > kMaxLineLength) return LineResult::tooLong;
  line.assign(taken);
  return LineResult::line;
}

const char kScriptFile[] = "Linker command file";

// A script file found as file, open to be read. The run ends, saying so, when it
// cannot be opened, when its status cannot be read, or when it is no regular file (a
// directory or a device of that name is no script).
class ScriptFile {
public:
  explicit ScriptFile(const std::string &file)
      : cFile(file), cFd(coffio::openForReading(openPath(file), kScriptFile)) {
    if (cFd.get() >= 0 && ::fstat(cFd.get(), &cStat) != 0) {
      const int error = errno;
      Parser::usage(tova::statusUnread(kScriptFile, file, error));
    }
    if (cFd.get() < 0 || !S_ISREG(cStat.st_mode)) Parser::usage("Could not open '" + file + "'");
  }

  // Its text, read whole as the one version of it that it was when opened; the file
  // is closed then, before anything is made of the text (a script it includes is
  // opened only after it).
  std::string read() {
    const auto size = static_cast<uint64_t>(cStat.st_size);
    if (size > coffio::FileBytes::kMaxSize)
      Parser::usage(tova::tooLargeToRead(kScriptFile, cFile, size, coffio::FileBytes::kMaxSize));
    std::string text(size, '\0');
    tova::FileVersion version(kScriptFile, cFile, tova::stampOf(cStat));
    int error = 0;
    tova::readWhole(cFd.get(), version, reinterpret_cast<uint8_t *>(text.data()), size, error);
    if (error != 0)
      Parser::usage(std::string(kScriptFile) + " '" + cFile + "' was not read: " + std::strerror(error) + ".");
    cFd.reset();
    return text;
  }

private:
  const std::string &cFile;
  tova::Descriptor cFd;
  struct stat cStat {};
};

// The digits of a number and their base: "0x"/"0X" and hexadecimal digits, or
// decimal digits. str2ul would read as far as the digits go and saturate, so a
// mistyped value would be taken silently as some other one.
std::string_view numberDigits(const std::string &text, int &base) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  base = hex ? 16 : 10;
  return std::string_view(text).substr(hex ? 2 : 0);
}

// A whole number that fits 32 bits, every character a digit.
bool wholeNumber(const std::string &text, uint32_t &value) {
  int base;
  std::string_view digits = numberDigits(text, base);
  const char *last = digits.data() + digits.size();
  auto [end, status] = std::from_chars(digits.data(), last, value, base);
  return status == std::errc() && end == last;
}

// A fill pattern may be longer than one number; only its digits are checked.
bool fillPattern(const std::string &text) {
  int base;
  std::string_view digits = numberDigits(text, base);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [base](char c) {
    return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
  });
}

// The attributes of one directive: KEY=VALUE words and, for memories, PROTECTED.
struct Attributes {
  std::map<std::string, std::string> values;
  bool isProtected = false;

  bool has(const std::string &key) const { return values.count(key) != 0; }
  std::string get(const std::string &key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
};

Attributes readAttributes(std::istream &in, const std::set<std::string> &keys, bool allowProtected,
                          const std::string &message) {
  Attributes attrs;
  std::string word;
  while (in >> word) {
    if (allowProtected && word == "PROTECTED") {
      if (attrs.isProtected) Parser::usage(message);
      attrs.isProtected = true;
      continue;
    }
    auto eq = word.find('=');
    if (eq == std::string::npos || eq + 1 == word.size()) Parser::usage(message);
    std::string key = word.substr(0, eq);
    if (!keys.count(key) || attrs.has(key)) Parser::usage(message);
    attrs.values[key] = word.substr(eq + 1);
  }
  return attrs;
}

uint32_t number(const Attributes &attrs, const std::string &key, const std::string &message) {
  uint32_t value = 0;
  if (!wholeNumber(attrs.get(key), value)) Parser::usage(message);
  return value;
}

// A hexadecimal fill is padded with zeros to whole groups of four digits.
std::string normaliseFill(const std::string &fill) {
  if (fill.size() <= 2 || (fill[1] != 'x' && fill[1] != 'X')) return fill;
  std::string digits = fill.substr(2);
  if (digits.size() % 4 == 0) return fill;
  return "0x" + std::string(4 - digits.size() % 4, '0') + digits;
}

// The one operand of LIBPATH and LKRPATH, a path list that is checked whole
// before any of its directories is used.
std::list<std::string> readPathList(std::istream &in, const std::string &message) {
  std::string token;
  std::list<std::string> dirs;
  if (!extractToken(in, token) || !Parser::pathList(token, dirs)) Parser::usage(message);
  return dirs;
}

// Skips blanks; false at the end of the line.
bool moreOnLine(std::istream &in) {
  in >> std::ws;
  return in.peek() != std::char_traits<char>::eof();
}

}  // namespace

void Parser::eatComments(std::string &line) {
  auto pos = line.find("//");
  if (pos != std::string::npos) line.erase(pos);
}

std::string Parser::findCmdFile(const std::string &name) const {
  // A name with a directory of its own, or an absolute one, is used as given.
  FileInfo info(name);
  if (info.hasPath() || tova::isAbsolutePath(name)) return info.fileExists() ? name : std::string();
  std::list<std::string> dirs = cLkrPaths;
  dirs.push_front(".");
  for (const auto &dir : dirs) {
    std::string candidate = dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
    if (FileInfo(candidate).fileExists()) return candidate;
  }
  return std::string();
}

std::list<std::string> Parser::cmdFilePaths() const {
  std::list<std::string> paths;
  for (const std::string &file : cCmdFiles) paths.push_back(openPath(file));
  return paths;
}

void Parser::parseCmdFile(const std::string &name, ParserClient &client) {
  std::string file = findCmdFile(name);
  if (file.empty()) usage("Could not find linker command file '" + name + "'.");

  ScriptFile script(file);
  for (const auto &read : cCmdFiles)
    if (read == file) usage("Multliple inclusion of linker command file '" + file + "' ");
  cCmdFiles.push_back(file);
  const std::string text = script.read();

  std::string err;  // one message for every client call of this file
  std::string line;
  std::string_view rest = text;
  int lineNo = 0;
  for (;;) {
    LineResult result = nextLine(rest, line);
    if (result == LineResult::end) break;
    ++lineNo;
    if (result == LineResult::tooLong)
      usage("Line longer than " + std::to_string(kMaxLineLength) + " characters in " + where(file, lineNo));
    parseLine(line, file, lineNo, err, client);
  }
}

void Parser::parseLine(std::string line, const std::string &file, int lineNo, std::string &err,
                       ParserClient &client) {
  eatComments(line);
  line += ' ';
  const size_t depth = static_cast<size_t>(cIncludeDepth);
  if (cLineStreams.size() <= depth) cLineStreams.resize(depth + 1);
  if (!cLineStreams[depth]) cLineStreams[depth] = std::make_unique<std::istringstream>();
  std::istringstream &in = *cLineStreams[depth];
  in.clear();
  in.str(line);
  std::string keyword;
  while (in >> keyword) {
    if (keyword == "LIBPATH") {
      for (const auto &dir : readPathList(in, "Illegal <libpath> for LIBPATH in " + where(file, lineNo)))
        if (!client.AddLibPath(dir, err)) usage(err);
    } else if (keyword == "LKRPATH") {
      std::list<std::string> dirs = readPathList(in, "Illegal <lkrpath> for LKRPATH in " + where(file, lineNo));
      cLkrPaths.insert(cLkrPaths.end(), dirs.begin(), dirs.end());
    } else if (keyword == "FILES") {
      parseFileTokens(in, file, lineNo, err, client);
    } else if (keyword == "INCLUDE") {
      parseIncludeTokens(in, file, lineNo, client);
    } else if (keyword == "CODEPAGE") {
      if (!client.AddCodePage(parseMemory(in, keyword, file, lineNo, rom), err)) usage(err);
    } else if (keyword == "DATABANK") {
      if (!client.AddDataBank(parseMemory(in, keyword, file, lineNo, ram), err)) usage(err);
    } else if (keyword == "SHAREBANK") {
      if (!client.AddShareBank(parseMemory(in, keyword, file, lineNo, ram), err)) usage(err);
    } else if (keyword == "ACCESSBANK") {
      if (!client.AddAccessBank(parseMemory(in, keyword, file, lineNo, ram), err)) usage(err);
    } else if (keyword == "SECTION") {
      if (!client.AddSectionDesc(parseSection(in, file, lineNo), err)) usage(err);
    } else if (keyword == "STACK") {
      if (!client.AddStackDesc(parseStack(in, file, lineNo), err)) usage(err);
    } else if (keyword == "HEAP") {
      if (!client.AddMinHeapSize(parseHeap(in, file, lineNo), err)) usage(err);
    } else {
      usage("Unrecognized input in " + where(file, lineNo) + ": " + keyword);
    }
  }
}

namespace {

// FILES and INCLUDE read quoted tokens to the end of the line; an empty pair of
// quotes ends the list and what follows is read as new directives. A quote left
// open would silently drop the name, so it is an error, as is a list without names.
// The message is made only for a line that gets it.
template <class Message, class Handle>
void forEachFileToken(std::istream &in, const Message &message, const Handle &handle) {
  int count = 0;
  std::string token;
  while (moreOnLine(in)) {
    if (!extractToken(in, token)) {
      if (in.eof()) Parser::usage(message());
      break;
    }
    handle(token);
    ++count;
  }
  if (count == 0) Parser::usage(message());
}

}  // namespace

void Parser::parseFileTokens(std::istream &in, const std::string &file, int lineNo, std::string &err,
                             ParserClient &client) {
  auto message = [&] { return "Illegal <filename> for FILES in " + where(file, lineNo); };
  forEachFileToken(in, message, [&](const std::string &token) {
    bool accepted;
    if (isObjectFile(token)) accepted = client.AddObjectFile(token, err);
    else if (isLibraryFile(token)) accepted = client.AddLibraryFile(token, err);
    else usage(message());
    if (!accepted) usage(err);
  });
}

void Parser::parseIncludeTokens(std::istream &in, const std::string &file, int lineNo, ParserClient &client) {
  auto message = [&] { return "Illegal <filename> for INCLUDE in " + where(file, lineNo); };
  forEachFileToken(in, message, [&](const std::string &token) {
    if (!isCmdFile(token)) usage(message());
    if (cIncludeDepth == kMaxIncludeDepth)
      usage("INCLUDE nests linker command files more than " + std::to_string(kMaxIncludeDepth) + " deep in " +
            where(file, lineNo));
    ++cIncludeDepth;
    parseCmdFile(token, client);
    --cIncludeDepth;
  });
}

Memory Parser::parseMemory(std::istream &in, const std::string &keyword, const std::string &file, int line,
                           MemType memType) {
  const std::string message = "Invalid attributes for " + keyword + " in " + where(file, line);
  std::set<std::string> keys = {"NAME", "START", "END"};
  if (keyword == "CODEPAGE") keys.insert("FILL");
  Attributes attrs = readAttributes(in, keys, true, message);
  if (!attrs.has("NAME") || !attrs.has("START") || !attrs.has("END")) usage(message);
  uint32_t start = number(attrs, "START", message);
  uint32_t end = number(attrs, "END", message);
  std::string fill;
  if (attrs.has("FILL")) {
    if (!fillPattern(attrs.get("FILL"))) usage(message);
    fill = normaliseFill(attrs.get("FILL"));
  }
  std::string name = attrs.get("NAME");
  if (end < start)
    Error::report(Error::error, "Parser::parseMemory", "region '" + name + "' starting location > ending location",
                  true);
  // end - start + 1 must be countable: a region of all 2^32 locations is not.
  if (start == 0 && end == 0xFFFFFFFFu)
    usage("region '" + name + "' has more locations than 32 bits can count in " + where(file, line));
  return Memory(name, start, end, memType, attrs.isProtected, attrs.has("FILL"), fill);
}

SectionDesc Parser::parseSection(std::istream &in, const std::string &file, int line) {
  const std::string message = "Invalid attributes for SECTION in " + where(file, line);
  Attributes attrs = readAttributes(in, {"NAME", "ROM", "RAM"}, false, message);
  if (!attrs.has("NAME") || (!attrs.has("ROM") && !attrs.has("RAM"))) usage(message);
  return SectionDesc(attrs.get("NAME"), attrs.get("ROM"), attrs.get("RAM"));
}

StackDesc Parser::parseStack(std::istream &in, const std::string &file, int line) {
  const std::string message = "Invalid attributes for STACK in " + where(file, line);
  Attributes attrs = readAttributes(in, {"SIZE", "RAM"}, false, message);
  if (!attrs.has("SIZE")) usage(message);
  return StackDesc(number(attrs, "SIZE", message), attrs.get("RAM"));
}

uint32_t Parser::parseHeap(std::istream &in, const std::string &file, int line) {
  const std::string message = "Invalid attributes for HEAP in " + where(file, line);
  Attributes attrs = readAttributes(in, {"MINSIZE"}, false, message);
  if (!attrs.has("MINSIZE")) usage(message);
  return number(attrs, "MINSIZE", message);
}
