// Relocation patcher of the Hawk family. Program memory is addressed in bytes and
// an instruction word is two locations, so call targets and branch offsets are
// written in words and must be even. Besides bit-field transfers it checks
// branch ranges and MOVFF destinations, sets the access bit from the ACCESSBANK
// regions, and inserts the size or the last address of a section.
#include "linker/Linker.h"
#include "linker/PatchTable.h"
#include "linker/SymbolWalk.h"

namespace {

// Types whose value is the relocation value itself, written without a check.
constexpr RelocTransfer kTransferRows[] = {
    {RELOCT_HIGH, 8, 0, 8},   {RELOCT_LOW, 0, 0, 8},  {RELOCT_BANKSEL, 8, 0, 8}, {RELOCT_ALL, 0, 0, 16},
    {RELOCT_IBANKSEL, 8, 0, 8}, {RELOCT_F, 0, 0, 8},  {RELOCT_MOVLB, 8, 0, 8},   {RELOCT_CALL2, 9, 0, 12},
    {RELOCT_FF1, 0, 0, 12},   {RELOCT_LFSR1, 8, 0, 4}, {RELOCT_LFSR2, 0, 0, 8},  {RELOCT_UPPER, 16, 0, 8},
};
constexpr TransferTable kTransfers(kTransferRows);

// Types that insert the size of a section, or the address of its last byte.
constexpr RelocTransfer kSizeTransferRows[] = {
    {RELOCT_SCNSZ_LOW, 0, 0, 8},
    {RELOCT_SCNSZ_HIGH, 8, 0, 8},
    {RELOCT_SCNSZ_UPPER, 16, 0, 8},
};
constexpr TransferTable kSizeTransfers(kSizeTransferRows);
constexpr RelocTransfer kEndTransferRows[] = {
    {RELOCT_SCNEND_LOW, 0, 0, 8},   {RELOCT_SCNEND_HIGH, 8, 0, 8},  {RELOCT_SCNEND_UPPER, 16, 0, 8},
    {RELOCT_SCNEND_LFSR1, 8, 0, 4}, {RELOCT_SCNEND_LFSR2, 0, 0, 8},
};
constexpr TransferTable kEndTransfers(kEndTransferRows);

struct Branch {
  uint16_t type;
  uint16_t width;
  uint32_t reach;  // the most negative offset, as a positive number
};
constexpr Branch kBranches[] = {{RELOCT_BRA, 11, 0x800}, {RELOCT_CONDBRA, 8, 0x100}};

// The registers that a MOVFF may not write; the twelve bits written are compared.
struct Forbidden {
  uint32_t address;
  const char *name;
};
constexpr Forbidden kForbiddenDestinations[] = {{0xFFF, "TOSU"}, {0xFFE, "TOSH"}, {0xFFD, "TOSL"}, {0xFF9, "PCL"}};

std::string notWordAligned(const std::string &name, const char *wording) {
  return "Symbol '" + name + "' is not word-aligned.\n" + wording;
}

}  // namespace

bool Linker::doPatchHawk(uint32_t partStart, Data &d, const reloc &r, const std::vector<syment> &symbols,
                         const StrTbl &strtbl, std::string &err) {
  // The walk of the records checked that the symbol is one whose name the string
  // merge moved into the table; the name is read only for the records that show or
  // test it.
  const syment &sym = symbols[r.r_symndx];
  // A section's reference symbol is named by a dot and the section's name; the
  // messages show the name without the dot.
  auto isScnRef = [](std::string_view name) { return !name.empty() && name[0] == '.'; };
  auto shownName = [&] {
    std::string name = Coff::getName(sym, strtbl);
    if (isScnRef(name)) name.erase(0, 1);
    return name;
  };
  const uint32_t value = relocValue(r, symbols);

  if (patchTransfer(kTransfers.find(r.r_type), d, r, value)) return true;

  switch (r.r_type) {
    case RELOCT_CALL:
    case RELOCT_GOTO:
      if (value & 1u) {
        err = notWordAligned(shownName(), "It can not be used as the target of a call or goto instruction.");
        return false;
      }
      patchField(d, r, value, 1, 0, 8);
      return true;

    case RELOCT_BRA:
    case RELOCT_CONDBRA: {
      const Branch &b = kBranches[r.r_type == RELOCT_BRA ? 0 : 1];
      // From the word after the branch, wrapping as the addresses do.
      const uint32_t offset = value - 2 - (partStart + r.r_vaddr);
      if (offset + b.reach > 2 * b.reach - 2) {
        err = "Symbol '" + shownName() + "' out of range of relative branch instruction.";
        return false;
      }
      const uint32_t field = static_cast<int32_t>(offset) <= 0 ? offset + 2 * b.reach : offset;
      if (field & 1u) {
        err = notWordAligned(shownName(), "It cannot be used as the target of a call or goto instruction.");
        return false;
      }
      patchField(d, r, field, 1, 0, b.width);
      return true;
    }

    case RELOCT_FF2:
      for (const Forbidden &f : kForbiddenDestinations)
        if ((value & 0xFFFu) == f.address) {
          err = std::string(f.name) + " cannot be used as the destination of a MOVFF instruction.";
          return false;
        }
      patchField(d, r, value, 0, 0, 12);
      return true;

    case RELOCT_ACCESS: {
      bool banked = true;
      for (const Memory &mem : cAccessBanks)
        if (mem.getPhysicalStart() <= value && value <= mem.getPhysicalEnd()) {
          banked = false;
          break;
        }
      patchField(d, r, banked ? 1u : 0u, 0, 8, 1);
      return true;
    }

    default:
      break;
  }

  const RelocTransfer *size = kSizeTransfers.find(r.r_type);
  const RelocTransfer *end = kEndTransfers.find(r.r_type);
  if (!size && !end) {
    err = "unsupported relocation type.";
    return false;
  }
  // Only a section's reference symbol carries a size; find() leaves the size table
  // as it was for a section it does not know.
  const std::string_view name = linkwalk::nameView(sym, strtbl);
  if (!isScnRef(name)) {
    err = "Symbol '" + std::string(name) + "' does not name a section.";
    return false;
  }
  auto known = cScnSize.find(std::string(name.substr(1)));
  const uint32_t scnSize = known == cScnSize.end() ? 0 : static_cast<uint32_t>(known->second);
  const uint32_t addend = static_cast<uint32_t>(static_cast<int32_t>(r.r_offset));
  if (size) {
    patchField(d, r, scnSize + addend, size->srcBegin, size->dstBegin, size->width);
  } else {
    patchField(d, r, scnSize + sym.n_value + addend - 1, end->srcBegin, end->dstBegin, end->width);
  }
  return true;
}
