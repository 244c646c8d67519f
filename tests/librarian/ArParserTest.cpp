// The parser's hand-over to its client, the name tests, and the executor's record.

#include <gtest/gtest.h>

#include <sstream>

#include "Ending.h"
#include "common/Error.h"
#include "librarian/ArParser.h"
#include "librarian/Archiver.h"

namespace {

// Records the arguments of the most recent AddCommand and counts the calls. It writes refusal into
// error on every call, so an empty refusal leaves error empty. It accepts only when refusal is
// empty and accept is set, which lets a test refuse with or without a message.
struct Recorder : ArParserClient {
  bool AddCommand(Command c, std::string library, std::list<std::string> members, std::string &error) override {
    ++calls;
    command = c;
    lib = library;
    names = members;
    error = refusal;
    return refusal.empty() && accept;
  }
  int calls = 0;
  Command command = create;
  std::string lib;
  std::list<std::string> names;
  std::string refusal;
  bool accept = true;
};

// Puts "orben" in front as the program name, since the parser receives argv as a program would.
// The char pointers point into the strings of the args copy, which outlives the parse call.
void parse(std::vector<std::string> args, ArParserClient &client) {
  args.insert(args.begin(), "orben");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  ArParser().parse(static_cast<int>(argv.size()), argv.data(), client);
}

// The member list keeps the given order and keeps duplicates, as "b.o" appearing twice shows.
TEST(ArParser, HandsOverTheCommandWithEveryMemberInOrder) {
  Recorder r;
  parse({"/R", "lib.lib", "b.o", "a.o", "b.o"}, r);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.command, ArParserClient::replace);
  EXPECT_EQ(r.lib, "lib.lib");
  EXPECT_EQ(r.names, (std::list<std::string>{"b.o", "a.o", "b.o"}));

  const std::pair<const char *, ArParserClient::Command> words[] = {{"-c", ArParserClient::create},
                                                                      {"/T", ArParserClient::list},
                                                                      {"/d", ArParserClient::erase},
                                                                      {"-X", ArParserClient::extract}};
  // Each command switch is accepted with either '/' or '-' and in either case. A path with a
  // backslash passes as the library name, and with no members the list stays empty.
  for (const auto &[word, command] : words) {
    Recorder one;
    parse({word, "dir\\lib.lib"}, one);
    EXPECT_EQ(one.command, command) << word;
    EXPECT_TRUE(one.names.empty());
  }
}

TEST(ArParser, ARefusalEndsTheRunWithStatusOne) {
  Recorder r;
  r.accept = false;
  // The run ends by unwinding to the caller with its status, after the message and the
  // summary; the error count is the process's own, so earlier tests' errors count too.
  auto e = testsupport::endingOf([&] { parse({"/c", "lib.lib"}, r); });
  // With accept false and an empty refusal, the message is the usage line.
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "Error - Usage:  orben [/q] /{ctdrx} LIBRARY [MEMBER...] \nErrors    : " +
                       std::to_string(Error::errors()) + "\n\n");
  // A non-empty refusal takes the place of the usage text in the message.
  r.refusal = "no thanks";
  e = testsupport::endingOf([&] { parse({"/c", "lib.lib"}, r); });
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "Error - no thanks\nErrors    : " + std::to_string(Error::errors()) + "\n\n");
}

TEST(ArParser, QuietSwitchesAloneCallNobody) {
  Recorder r;
  parse({"/q", "-Q"}, r);
  EXPECT_EQ(r.calls, 0);
  // Quiet is a process-wide flag kept by Error, so it is reset below to keep later tests printing.
  EXPECT_TRUE(Error::isQuiet());
  Error::quiet(false);
}

// The extension is matched without regard to case, on the part after the last '/' or '\'. That
// part needs a name before the extension, so "x\.o" fails. "my.o/lib" fails because its part is
// "lib", and ".obj" is not ".o".
TEST(ArParser, NameTestsLookAtTheFileNamePart) {
  struct Case {
    const char *path;
    bool object, archive;
  } cases[] = {{"a.o", true, false},     {"A.O", true, false},         {".o", false, false},
               {"x\\.o", false, false},  {"src\\a.o", true, false},    {"a.lib", false, true},
               {".lib", false, false},   {"x.LiB", false, true},       {"dir\\.lib", false, false},
               {"dir/lib.lib", false, true}, {"my.o/lib", false, false}, {"a.obj", false, false}};
  for (const auto &c : cases) {
    EXPECT_EQ(ArParser::isObjectFile(c.path), c.object) << c.path;
    EXPECT_EQ(ArParser::isArchiveFile(c.path), c.archive) << c.path;
  }
  EXPECT_TRUE(ArParser::isFile("a"));
  // A path ending in a backslash has no file-name part.
  EXPECT_FALSE(ArParser::isFile("dir\\"));
  EXPECT_TRUE(ArParser::isNum("0123"));
  EXPECT_FALSE(ArParser::isNum(""));
  EXPECT_FALSE(ArParser::isNum("12a"));
}

TEST(Archiver, RecordsOneCommandOnly) {
  Archiver archiver;
  // Running with no command recorded fails.
  EXPECT_FALSE(archiver.run());
  std::string error = "kept";
  EXPECT_TRUE(archiver.AddCommand(ArParserClient::extract, "lib.lib", {"a.o", "b.o"}, error));
  // A second command is refused and error is left as it was. The printout then shows only the
  // first command.
  EXPECT_FALSE(archiver.AddCommand(ArParserClient::list, "other.lib", {}, error));
  EXPECT_EQ(error, "kept");
  std::ostringstream out;
  archiver.print(out);
  EXPECT_EQ(out.str(), "Archiver:\n  cCmd=cmdExtract\n  cArchive=lib.lib\n  cMembers=\n    a.o\n    b.o\n  cHasCmd=1\n");
}

}  // namespace
