// Relocation patcher of the Wren family: 12-bit instructions, one per location.
// Bank and page selects are built as bit set and bit clear words on the status
// (3) and file select (4) registers.
#include "linker/Linker.h"
#include "linker/PatchTable.h"

namespace {

constexpr RelocTransfer kTransfers[] = {
    {RELOCT_CALL, 0, 0, 8}, {RELOCT_GOTO, 0, 0, 9}, {RELOCT_HIGH, 8, 0, 8}, {RELOCT_LOW, 0, 0, 8},
    {RELOCT_ALL, 0, 0, 16}, {RELOCT_F, 0, 0, 5},    {RELOCT_TRIS, 0, 0, 3},
};

constexpr uint32_t kStatus = 3;
constexpr uint32_t kFsr = 4;

}  // namespace

bool Linker::doPatchWren(Data &d, const reloc &r, const std::vector<syment> &symbols, std::string &err) {
  const uint32_t value = relocValue(r, symbols);
  if (const RelocTransfer *t = findTransfer(kTransfers, r.r_type)) {
    patch(d, r.r_vaddr, value, t->srcBegin, t->dstBegin, t->width);
    return true;
  }
  switch (r.r_type) {
    case RELOCT_BANKSEL:
    case RELOCT_IBANKSEL:
      // Two words whatever the number of banks: bits 5 and 6 of the file select register.
      if (!holdsWord(d, r, r.r_vaddr + 2, err)) return false;
      patchInst(d, r.r_vaddr, setOrClear(relocBit(value, 5)), kFsr, 5);
      patchInst(d, r.r_vaddr + 2, setOrClear(relocBit(value, 6)), kFsr, 6);
      return true;
    case RELOCT_PAGESEL:
    case RELOCT_PAGESEL_BITS: {
      const uint16_t pages = static_cast<uint16_t>(getNumberOfPages(cProcessor));
      if (pages <= 1) return true;
      if (pages >= 3 && !holdsWord(d, r, r.r_vaddr + 2, err)) return false;
      patchInst(d, r.r_vaddr, setOrClear(relocBit(value, 9)), kStatus, 5);
      if (pages >= 3) patchInst(d, r.r_vaddr + 2, setOrClear(relocBit(value, 10)), kStatus, 6);
      return true;
    }
    default:
      err = "unsupported relocation type.";
      return false;
  }
}
