/*
 * Gets an example project ready to link in a working directory. Each .asm source is copied beside
 * its object and assembled there by the example maker; the lib subdirectory's sources are handled
 * the same way and then packed into a library by orben. The result is the telvar argument list
 * that links them. Sources are taken in sorted order, so objects always appear on the command line
 * in the same order. A librarian failure is recorded, but the arguments are still returned.
 */
#include "ExampleProject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Process.h"

namespace fs = std::filesystem;

namespace exampletest {

namespace {

// Stem plus .o, e.g. "examples/lark/delay.asm" gives "delay.o".
std::string objectName(const std::string &source) { return fs::path(source).stem().string() + ".o"; }

// The source goes beside its object, which names it bare, as the README's first
// command does: the listing finds it from the link's directory.
void makeObject(const std::string &source, const std::string &object, const std::string &dir) {
  const std::string bare = fs::path(source).filename().string();
  fs::copy_file(source, fs::path(dir) / bare, fs::copy_options::overwrite_existing);
  testsupport::RunResult r = testsupport::run(MAKE_EXAMPLE, {bare, object}, dir);
  // ASSERT in a void helper ends only this call, so makeProject's loop goes on after a failed
  // assembly.
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace

std::vector<std::string> sourcesIn(const std::string &dir) {
  std::vector<std::string> sources;
  for (const auto &entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".asm") sources.push_back(entry.path().string());
  std::sort(sources.begin(), sources.end());
  return sources;
}

Args makeProject(const std::string &name, const std::string &dir) {
  const std::string source = std::string(TOVA_SOURCE_DIR) + "/examples/" + name;
  Args objects;
  for (const std::string &src : sourcesIn(source)) {
    objects.push_back(objectName(src));
    makeObject(src, objects.back(), dir);
  }
  // The library takes the project's name, e.g. lark.lib, the same name the link below passes.
  Args orben = {"/q", "/c", name + ".lib"};
  for (const std::string &src : sourcesIn(source + "/lib")) {
    orben.push_back(objectName(src));
    makeObject(src, orben.back(), dir);
  }
  testsupport::RunResult librarian = testsupport::run(testsupport::programPath("orben"), orben, dir);
  EXPECT_EQ(librarian.status, 0) << librarian.out;

  // The library comes after the objects, and the map and executable also take the project's name,
  // e.g. lark.map and lark.cof.
  Args args = {"/k", source, name + ".lkr"};
  args.insert(args.end(), objects.begin(), objects.end());
  args.insert(args.end(), {name + ".lib", "/m", name + ".map", "/o", name + ".cof"});
  return args;
}

}  // namespace exampletest
