// Relocation patcher of the Lark family: 14-bit instructions, one per location.
// Bank selects set the status register's bank bits; page selects go through the
// working register into PCLATH, or set PCLATH's bits directly.
#include "linker/Linker.h"
#include "linker/PatchTable.h"

namespace {

constexpr RelocTransfer kTransfers[] = {
    {RELOCT_CALL, 0, 0, 11}, {RELOCT_GOTO, 0, 0, 11}, {RELOCT_HIGH, 8, 0, 8},
    {RELOCT_LOW, 0, 0, 8},   {RELOCT_ALL, 0, 0, 16},  {RELOCT_F, 0, 0, 7},
};

constexpr uint32_t kStatus = 3;
constexpr uint32_t kPclath = 0x0A;

}  // namespace

bool Linker::doPatchLark(Data &d, const reloc &r, const std::vector<syment> &symbols, std::string &err) {
  const uint32_t value = relocValue(r, symbols);
  if (const RelocTransfer *t = findTransfer(kTransfers, r.r_type)) {
    patch(d, r.r_vaddr, value, t->srcBegin, t->dstBegin, t->width);
    return true;
  }
  switch (r.r_type) {
    case RELOCT_BANKSEL: {
      const uint16_t banks = static_cast<uint16_t>(getNumberOfBanks(cProcessor));
      if (banks <= 1) return true;
      if (banks >= 3 && !holdsWord(d, r, r.r_vaddr + 2, err)) return false;
      patchInst(d, r.r_vaddr, setOrClear(relocBit(value, 7)), kStatus, 5);
      if (banks >= 3) patchInst(d, r.r_vaddr + 2, setOrClear(relocBit(value, 8)), kStatus, 6);
      return true;
    }
    case RELOCT_IBANKSEL: {
      const uint16_t banks = static_cast<uint16_t>(getNumberOfBanks(cProcessor));
      if (banks <= 2) return true;
      patchInst(d, r.r_vaddr, setOrClear(relocBit(value, 8)), kStatus, 7);
      return true;
    }
    case RELOCT_PAGESEL:
    case RELOCT_PAGESEL_WREG:
      // Two words whatever the number of pages.
      if (!holdsWord(d, r, r.r_vaddr + 2, err)) return false;
      patchInst(d, r.r_vaddr, InstType::MOVLW, (value >> 8) & 0xFF);
      patchInst(d, r.r_vaddr + 2, InstType::MOVWF, kPclath);
      return true;
    case RELOCT_PAGESEL_BITS: {
      const uint16_t pages = static_cast<uint16_t>(getNumberOfPages(cProcessor));
      if (pages <= 1) return true;
      if (pages >= 3 && !holdsWord(d, r, r.r_vaddr + 2, err)) return false;
      patchInst(d, r.r_vaddr, setOrClear(relocBit(value, 11)), kPclath, 3);
      if (pages >= 3) patchInst(d, r.r_vaddr + 2, setOrClear(relocBit(value, 12)), kPclath, 4);
      return true;
    }
    default:
      err = "unsupported relocation type.";
      return false;
  }
}
