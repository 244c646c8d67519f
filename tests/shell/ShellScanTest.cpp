// What the build shell picks out of its command line for the two converters.

#include <gtest/gtest.h>

#include "shell/LnkShell.h"

namespace {

using Args = std::vector<std::string>;

// One command line and the argument lists each converter should get from it; the output name
// always comes last, after the switches in a fixed order (/v, /q, /d, /n and its value) whatever
// order the command line used.
struct ScanCase {
  const char *what;
  Args args;
  Args cod;  // sandril's arguments after its program name
  Args hex;  // vorlan's
};

// Without /o the output name is a.out. A switch is a slash or dash plus a letter in either case.
// Its value is glued on or else taken unexamined from the next argument, and is empty when nothing
// follows. The last /o or /a wins.
const ScanCase kCases[] = {
    {"no argument", {}, {"a.out"}, {"a.out"}},
    {"inputs only", {"main.o", "dev.lkr", "lib.lib"}, {"a.out"}, {"a.out"}},
    {"/o and its value", {"/o", "prog.cof"}, {"prog.cof"}, {"prog.cof"}},
    {"-O in upper case", {"-O", "prog.cof"}, {"prog.cof"}, {"prog.cof"}},
    {"value glued to /o", {"/oprog.cof"}, {"prog.cof"}, {"prog.cof"}},
    {"the last /o counts", {"/o", "one.cof", "x.o", "-otwo.cof"}, {"two.cof"}, {"two.cof"}},
    {"/o last: empty name", {"x.o", "/o"}, {""}, {""}},
    {"value taken unexamined", {"/o", "/q"}, {"/q"}, {"/q"}},
    {"value with blanks and quotes", {"/o", "my \"out\" dir\\"}, {"my \"out\" dir\\"}, {"my \"out\" dir\\"}},
    {"/d with a rest", {"-dx.o"}, {"/d", "a.out"}, {"a.out"}},
    {"/quiet is /q", {"/quiet"}, {"/q", "a.out"}, {"/q", "a.out"}},
    {"letters in either case", {"-Q", "/V", "-D"}, {"/v", "/q", "/d", "a.out"}, {"/v", "/q", "a.out"}},
    {"absolute paths are inputs", {"/home/x.o", "/obj/x.o"}, {"a.out"}, {"a.out"}},
    {"a lone slash or dash is no switch", {"/", "-"}, {"a.out"}, {"a.out"}},
    {"ranges stay with the linker", {"/r", "0x0-0xFF", "/m", "x.map", "/s"}, {"a.out"}, {"a.out"}},
    {"/n with its value glued", {"/n60"}, {"/n", "60", "a.out"}, {"a.out"}},
    {"every converter switch",
     {"/n", "60", "/d", "/q", "/v"},
     {"/v", "/q", "/d", "/n", "60", "a.out"},
     {"/v", "/q", "a.out"}},
    {"/q and a format", {"/q", "/a", "INHX8S"}, {"/q", "a.out"}, {"/q", "/a", "INHX8S", "a.out"}},
    {"the last format counts", {"-aINHX8M", "/a", "INHX32"}, {"a.out"}, {"/a", "INHX32", "a.out"}},
    {"values are not checked", {"/n", "sixty", "/a", "hex"}, {"/n", "sixty", "a.out"}, {"/a", "hex", "a.out"}},
    {"a value taken from the next argument is no switch", {"/a", "/v"}, {"a.out"}, {"/a", "/v", "a.out"}},
    {"/n last: empty length", {"/n"}, {"/n", "", "a.out"}, {"a.out"}},
};

TEST(ShellScan, ConverterArgumentsFollowTheSwitches) {
  for (const ScanCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // One scan feeds both builders, so each case checks the two converters against the same
    // options.
    ShellOptions options = scanArguments(c.args);
    EXPECT_EQ(codArguments(options), c.cod);
    // vorlan takes /v, /q and /a with its value, never /d or /n: with every switch given it gets
    // /v /q a.out.
    EXPECT_EQ(hexArguments(options), c.hex);
  }
}

}  // namespace
