#pragma once
// A scratch directory for whole links: tests write objects, libraries and linker
// scripts into it, run _telvar there as a process and read back what it wrote.
//
//   linkfixture::LinkDir dir;
//   dir.object("a.o", linkfixture::objectFor(kWren).function("main", 1, 0));
//   dir.library("lib/util.lib", {linkfixture::objectFor(kWren, "u.o")});
//   dir.script("t.lkr", linkfixture::kWrenScript);
//   auto r = dir.link({"t.lkr", "a.o", "/l", "lib", "/m", "t.map"});
//   EXPECT_EQ(r.out, kBanner + errorEnd("..."));
//   EXPECT_EQ(linkfixture::maskDate(dir.read("t.map")), ...);
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "CoffBuilder.h"
#include "Process.h"
#include "coff/Archive.h"

namespace linkfixture {

// Processor-type codes of one device per family, from the device table.
constexpr uint32_t kWren = 0x2024;   // WRENEVAL
constexpr uint32_t kWren2 = 0x2001;  // 2W01A, a second Wren device
constexpr uint32_t kLark = 0x4068;   // LARKEVAL
constexpr uint32_t kKite = 0x6001;   // 6K01A
constexpr uint32_t kHawk = 0x801C;   // HAWKEVAL

// An object for a device: its optional header carries the device's code and the
// family's program width; with familyOnly it is built for the device's family only.
inline testsupport::CoffBuilder objectFor(uint32_t procType, const std::string &name = "test.o",
                                          bool familyOnly = false) {
  testsupport::CoffBuilder b(name);
  uint32_t width = 14;
  switch (procType >> 12) {
    case 0x2: width = 12; break;
    case 0x4: width = 14; break;
    case 0x6: width = 16; break;
    case 0x8: width = 8; break;
  }
  b.processor(procType, width, 8);
  if (familyOnly) b.fileFlags(F_FAMILY_ONLY);
  return b;
}

// An external definition in a section, and an external reference.
inline uint32_t define(testsupport::CoffBuilder &b, const std::string &name, int section, uint32_t value = 0) {
  return b.symbol(name, value, static_cast<int16_t>(section), C_EXT);
}
inline uint32_t refer(testsupport::CoffBuilder &b, const std::string &name) {
  return b.symbol(name, 0, N_UNDEF, C_EXT);
}

// A small Wren target: two code pages, two data banks, a share bank.
inline const std::string kWrenScript =
    "CODEPAGE NAME=page0 START=0 END=0x1FF\n"
    "CODEPAGE NAME=page1 START=0x200 END=0x3FF\n"
    "DATABANK NAME=gpr0 START=0x08 END=0x1F\n"
    "DATABANK NAME=gpr1 START=0x28 END=0x3F\n"
    "SHAREBANK NAME=shr START=0x40 END=0x47\n";

// The date of a map file's second line, replaced by a fixed mark.
inline std::string maskDate(const std::string &text) {
  static const std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
  return std::regex_replace(text, date, "<date>");
}

// Text written with CR LF line ends, read back with LF.
inline std::string unixLines(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

class LinkDir {
public:
  const std::string &path() const { return cDir.path(); }
  std::string file(const std::string &name) const { return cDir.file(name); }

  // Writes the object under name (relative to the directory; directories are made).
  std::string object(const std::string &name, const testsupport::CoffBuilder &b) const {
    makeParent(name);
    b.writeTo(file(name));
    return name;
  }
  // Writes raw bytes under name.
  std::string bytes(const std::string &name, const std::vector<uint8_t> &content) const {
    makeParent(name);
    testsupport::writeBytes(file(name), content);
    return name;
  }
  // Writes a library holding the members in order; a member's name is its builder's.
  std::string library(const std::string &name, const std::vector<testsupport::CoffBuilder> &members) const {
    makeParent(name);
    Archive archive;
    archive.cName = file(name);
    for (const auto &member : members) archive.cCoffs.push_back(std::make_unique<Coff>(member.build()));
    archive.makeSymbols();
    if (!archive.write()) throw std::runtime_error("could not write library " + name);
    return name;
  }
  std::string script(const std::string &name, const std::string &text) const {
    makeParent(name);
    testsupport::writeText(file(name), text);
    return name;
  }

  // Runs _telvar in the directory.
  testsupport::RunResult link(const std::vector<std::string> &args) const {
    return testsupport::run(testsupport::programPath("_telvar"), args, path());
  }

  bool has(const std::string &name) const { return testsupport::exists(file(name)); }
  std::string read(const std::string &name) const { return testsupport::readText(file(name)); }

private:
  void makeParent(const std::string &name) const {
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
  }
  testsupport::TempDir cDir;
};

}  // namespace linkfixture
