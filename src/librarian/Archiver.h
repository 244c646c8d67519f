#pragma once
// The librarian's executor: records the run's one command and performs it on a
// library held whole in memory; create alone builds its library a member at a time.

#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "coff/Archive.h"
#include "librarian/ArParserClient.h"

class Archiver : public ArParserClient {
public:
  Archiver() = default;

  bool AddCommand(Command command, std::string library, std::list<std::string> members,
                  std::string &error) override;
  // Performs the recorded command; false when there is none or it failed.
  bool run();

  bool cmdCreate();
  bool cmdList();
  bool cmdDelete();
  bool cmdReplace();
  bool cmdExtract();

  void print(std::ostream &out) const;

private:
  // Create as a library held whole in memory, for the traces that show it.
  bool createHeld();

  Command cCmd = create;
  std::string cArchive;
  std::list<std::string> cMembers;
  bool cHasCmd = false;
  // The library the command works on. It stays until the program ends, whose exit
  // hands its memory back at once rather than member by member.
  std::unique_ptr<Archive> cLibrary;
};
