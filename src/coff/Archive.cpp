#include "coff/Archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/ByteIO.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/TextIO.h"

namespace {

const char kMagic[Archive::kMagicSize + 1] = "!<arch>\n";

void reportError(const std::string &where, const std::string &message) {
  Error::report(Error::error, where, message);
}

// Formats value as "%ul" does (digits, then the letter l) into a field of n bytes:
// at most n - 1 characters, NUL fill.
void setNumber(char *field, size_t n, uint32_t value) {
  char text[32];
  int len = std::snprintf(text, sizeof text, "%ul", static_cast<unsigned>(value));
  std::memset(field, 0, n);
  std::memcpy(field, text, std::min(static_cast<size_t>(len), n - 1));
}

uint32_t getNumber(const char *field, size_t n) {
  uint32_t value = 0;
  for (size_t i = 0; i < n && field[i] >= '0' && field[i] <= '9'; ++i)
    value = value * 10 + static_cast<uint32_t>(field[i] - '0');
  return value;
}

ar_hdr readHeader(tova::ByteReader &in) {
  ar_hdr hdr;
  in.bytes(hdr.ar_name, sizeof hdr.ar_name);
  in.bytes(hdr.ar_date, sizeof hdr.ar_date);
  in.bytes(hdr.ar_size, sizeof hdr.ar_size);
  in.bytes(hdr.ar_fmag, sizeof hdr.ar_fmag);
  return hdr;
}

void putHeader(tova::ByteWriter &out, const ar_hdr &hdr) {
  out.bytes(hdr.ar_name, sizeof hdr.ar_name);
  out.bytes(hdr.ar_date, sizeof hdr.ar_date);
  out.bytes(hdr.ar_size, sizeof hdr.ar_size);
  out.bytes(hdr.ar_fmag, sizeof hdr.ar_fmag);
}

}  // namespace

// ---------------------------------------------------------------- header fields

void Archive::setName(ar_hdr &hdr, const std::string &name) {
  std::memset(hdr.ar_name, ' ', sizeof hdr.ar_name);
  size_t len = std::min(name.size(), sizeof hdr.ar_name - 1);
  std::memcpy(hdr.ar_name, name.data(), len);
  hdr.ar_name[len] = '/';
}

// The name ends at the '/' that closes it: the last '/' before the blank fill, so a
// name that holds a directory part reads back whole. A field without any '/' is read
// up to its first NUL, or whole.
std::string Archive::getName(const ar_hdr &hdr) {
  const char *field = hdr.ar_name;
  size_t end = 0;
  while (end < sizeof hdr.ar_name && field[end] != '\0') ++end;
  size_t content = end;
  while (content > 0 && field[content - 1] == ' ') --content;
  for (size_t i = content; i > 0; --i) {
    if (field[i - 1] == '/') return std::string(field, i - 1);
  }
  return std::string(field, end);
}

void Archive::setDate(ar_hdr &hdr, uint32_t time) { setNumber(hdr.ar_date, sizeof hdr.ar_date, time); }

void Archive::setSize(ar_hdr &hdr, uint32_t size) { setNumber(hdr.ar_size, sizeof hdr.ar_size, size); }

void Archive::setMagic(ar_hdr &hdr) {
  hdr.ar_fmag[0] = '`';
  hdr.ar_fmag[1] = '\n';
}

uint32_t Archive::getDate(const ar_hdr &hdr) { return getNumber(hdr.ar_date, sizeof hdr.ar_date); }

uint32_t Archive::getSize(const ar_hdr &hdr) { return getNumber(hdr.ar_size, sizeof hdr.ar_size); }

// ---------------------------------------------------------------- life cycle

Archive::Archive(const Archive &other) : cName(other.cName) {
  for (const auto &member : other.cCoffs) cCoffs.push_back(std::make_unique<Coff>(*member));
  makeSymbols();
}

bool Archive::hasExtDefinition(const std::string &symbol) const { return cExtDefs.count(symbol) != 0; }

std::unique_ptr<Coff> Archive::getCoff(const std::string &symbol) const {
  auto it = cExtDefs.find(symbol);
  if (it == cExtDefs.end()) return nullptr;
  return std::make_unique<Coff>(*it->second);
}

// ---------------------------------------------------------------- index

bool Archive::makeSymbols() {
  cExtDefs.clear();
  bool unique = true;
  for (const auto &member : cCoffs) {
    const auto &symbols = member->cSymbols;
    const auto &kinds = member->cSymKinds;
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (i < kinds.size() && kinds[i] != 0) continue;
      if (!Coff::isExtDefinition(symbols[i])) continue;
      std::string name = Coff::getName(symbols[i], member->cStrTbl);
      if (!cExtDefs.emplace(name, member.get()).second) {
        reportError("Archive::makeSymbols()", "Symbol '" + name + "' has multiple external definitions.");
        unique = false;
      }
    }
  }
  if (Debug("Archive::makeSymbols")) print(std::cout);
  return unique;
}

void Archive::print(std::ostream &out) const {
  out << "Archive: \n";
  out << "  Symbols: \n";
  for (const auto &[symbol, member] : cExtDefs) out << "    '" << symbol << "' -> " << member->cName << '\n';
  out << '\n';
  out << "  Members: \n";
  for (const auto &member : cCoffs) {
    member->print(out);
    out << '\n';
  }
}
