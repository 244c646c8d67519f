#pragma once
// Command line of the librarian: [/q] /{ctdrx} LIBRARY [MEMBER...]

#include <string>

#include "librarian/ArParserClient.h"

class ArParser {
public:
  // Hands the run's one command to the client. Returns after an accepted command, or
  // when only quiet switches were given; every other outcome ends the process here.
  void parse(int argc, char **argv, ArParserClient &client);

  // Reports the message (the usage line when it is empty) and ends with status 1.
  [[noreturn]] static void usage(const std::string &message);
  // Prints the help screen, quiet or not, and ends with status -1.
  [[noreturn]] static void showHelp();

  static bool isFile(const std::string &path);
  static bool isNum(const std::string &text);
  static bool isObjectFile(const std::string &path);
  static bool isArchiveFile(const std::string &path);

  // Exactly one of "-q", "/q", "-Q", "/Q".
  static bool isQuietSwitch(const std::string &arg);
};
