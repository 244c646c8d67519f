#pragma once
// The one command of a librarian run, as the command-line parser hands it over.

#include <list>
#include <string>

class ArParserClient {
public:
  // erase is /d: "delete" is a keyword, and "remove" would hide the C library's
  // remove() in every client.
  enum Command { create = 0, list = 1, erase = 2, replace = 3, extract = 4 };

  // Takes the command with copies of the library name and the member names.
  // A client that refuses returns false and may say why in error.
  virtual bool AddCommand(Command command, std::string library, std::list<std::string> members,
                          std::string &error) = 0;

protected:
  ~ArParserClient() = default;
};
