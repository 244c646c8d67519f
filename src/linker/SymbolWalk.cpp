#include "linker/SymbolWalk.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace linkwalk {

std::string_view nameView(const syment &sym, const std::map<int, std::string> &strtbl) {
  if (!Coff::needsString(sym)) {
    size_t len = 0;
    while (len < sizeof sym._n_name && sym._n_name[len] != '\0') ++len;
    return std::string_view(sym._n_name, len);
  }
  auto it = strtbl.find(static_cast<int>(sym.n_offset()));
  if (it == strtbl.end()) Coff::getName(sym, strtbl);
  return it == strtbl.end() ? std::string_view() : std::string_view(it->second);
}

NameHead::NameHead(std::string_view name) : length(static_cast<uint32_t>(name.size())) {
  unsigned char bytes[kBytes] = {};
  std::memcpy(bytes, name.data(), std::min(name.size(), kBytes));
  for (size_t i = 0; i < kBytes / 8; ++i) {
    uint64_t w = 0;
    for (size_t k = 0; k < 8; ++k) w = w << 8 | bytes[8 * i + k];
    word[i] = w;
  }
}

NameTable::NameTable(const std::map<int, std::string> &strtbl) : cTable(&strtbl) {
  cOffsets.reserve(strtbl.size());
  cStrings.reserve(strtbl.size());
  for (const auto &[offset, text] : strtbl) {
    if (offset < 0) continue;
    cOffsets.push_back(static_cast<uint32_t>(offset));
    cStrings.push_back(&text);
  }
}

size_t NameTable::placeOf(uint32_t offset) const {
  auto it = std::lower_bound(cOffsets.begin(), cOffsets.end(), offset);
  return it != cOffsets.end() && *it == offset ? static_cast<size_t>(it - cOffsets.begin()) : kNowhere;
}

const std::string *NameTable::find(uint32_t offset) const {
  const size_t place = placeOf(offset);
  return place == kNowhere ? nullptr : cStrings[place];
}

std::string_view NameTable::nameOf(const syment &sym) const {
  if (Coff::needsString(sym))
    if (const std::string *text = find(sym.n_offset())) return *text;
  static const std::map<int, std::string> kEmpty;
  return nameView(sym, cTable ? *cTable : kEmpty);
}

std::string_view NameTable::nameOf(const aux_file &aux) const {
  if (const std::string *text = find(aux.x_offset)) return *text;
  static const std::map<int, std::string> kEmpty;
  Coff::getName(aux, cTable ? *cTable : kEmpty);
  return {};
}

namespace {

// Finds strings by offset, trying the entry after the last one found before a
// search: writers put names in the table in the order of the symbols that use them.
class StringCursor {
public:
  explicit StringCursor(const std::map<int, std::string> &strtbl) : cTable(strtbl), cNext(strtbl.begin()) {}

  const std::string *find(uint32_t offset) {
    if (offset > static_cast<uint32_t>(INT32_MAX)) return nullptr;
    const int key = static_cast<int>(offset);
    auto it = cNext != cTable.end() && cNext->first == key ? cNext : cTable.find(key);
    if (it == cTable.end()) return nullptr;
    cNext = std::next(it);
    return &it->second;
  }

private:
  const std::map<int, std::string> &cTable;
  std::map<int, std::string>::const_iterator cNext;
};

}  // namespace

bool checkSymbolWalk(const Coff &coff, std::string &problem) {
  const size_t n = coff.cSymbols.size();
  auto fail = [&](size_t slot, const char *what) {
    problem = "Coff file '" + coff.cName + "' symbol[" + std::to_string(slot) + "] " + what;
    return false;
  };
  StringCursor strings(coff.cStrTbl);
  // Whether the symbol's name can be read, and whether it is ".file".
  auto fileName = [&](const syment &sym, bool &isFile) {
    if (!Coff::needsString(sym)) {
      isFile = nameView(sym, coff.cStrTbl) == ".file";
      return true;
    }
    const std::string *text = strings.find(sym.n_offset());
    isFile = text && *text == ".file";
    return text != nullptr;
  };
  bool ok = true;
  bool isFile = false;
  forEachSymbol(coff, [&](size_t slot, const syment &sym) {
    if (!ok) return;
    // The walk steps over such a symbol as if it had no aux entries, but the
    // output would copy the count as read and announce entries that are not there.
    if (sym.n_numaux < 0)
      ok = fail(slot, "has a negative n_numaux.");
    else if (slot + static_cast<size_t>(numAux(sym)) >= n)
      ok = fail(slot, "has aux entries past the end of the symbol table.");
    else if (!fileName(sym, isFile))
      ok = fail(slot, "has an invalid n_offset.");
    else if (isFile) {
      if (numAux(sym) == 0)
        ok = fail(slot, "is a .file entry without its aux_file entry.");
      else if (!strings.find(auxOf<aux_file>(coff.cSymbols[slot + 1]).x_offset))
        ok = fail(slot + 1, "has an invalid x_offset.");
    }
  });
  return ok;
}

}  // namespace linkwalk
