#pragma once
// The linker's command-line and linker-script reader. Every declaration goes
// to a ParserClient; every error ends the process.

#include <cstdint>
#include <istream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "linker/Memory.h"
#include "linker/ParserClient.h"
#include "linker/SectionDesc.h"

class Parser {
public:
  // Returns only when every argument was accepted and a linker script was read.
  void parse(int argc, char **argv, ParserClient &client);
  void parseCmdFile(const std::string &name, ParserClient &client);
  // The paths of the linker scripts read, as they were opened.
  std::list<std::string> cmdFilePaths() const;

  [[noreturn]] static void usage(const std::string &message);
  [[noreturn]] static void showHelp();

  static bool isObjectFile(const std::string &name);
  static bool isLibraryFile(const std::string &name);
  static bool isCmdFile(const std::string &name);
  static bool isFile(const std::string &name);
  static bool isDir(const std::string &name);
  static bool isNum(const std::string &text);
  static bool pathList(const std::string &value, std::list<std::string> &pieces);

  static void eatComments(std::string &line);

  Memory parseMemory(std::istream &in, const std::string &keyword, const std::string &file, int line,
                     MemType memType);
  SectionDesc parseSection(std::istream &in, const std::string &file, int line);
  StackDesc parseStack(std::istream &in, const std::string &file, int line);
  uint32_t parseHeap(std::istream &in, const std::string &file, int line);

private:
  std::string findCmdFile(const std::string &name) const;
  void parseLine(std::string line, const std::string &file, int lineNo, std::string &err, ParserClient &client);
  void parseFileTokens(std::istream &in, const std::string &file, int lineNo, std::string &err,
                       ParserClient &client);
  void parseIncludeTokens(std::istream &in, const std::string &file, int lineNo, ParserClient &client);

  std::list<std::string> cCmdFiles;  // every script read so far, by the name it was found under
  std::list<std::string> cLkrPaths;  // where scripts are searched, in the order given
  int cIncludeDepth = 0;             // INCLUDEs being read, one inside the other
  // A line's stream for each depth of INCLUDE, given each line in turn: making a
  // stream costs more than reading a line of file names.
  std::vector<std::unique_ptr<std::istringstream>> cLineStreams;
};
