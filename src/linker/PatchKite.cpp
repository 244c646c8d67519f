// Relocation patcher of the Kite family: 16-bit instructions, one per location.
// A bank select is one MOVLR (general-purpose registers) or MOVLB word; a page
// select loads the working register and moves it into PCLATH.
#include "common/TextUtil.h"
#include "linker/Linker.h"
#include "linker/PatchTable.h"

namespace {

constexpr RelocTransfer kTransferRows[] = {
    {RELOCT_CALL, 0, 0, 13}, {RELOCT_GOTO, 0, 0, 13}, {RELOCT_HIGH, 8, 0, 8}, {RELOCT_LOW, 0, 0, 8},
    {RELOCT_F, 0, 0, 8},     {RELOCT_ALL, 0, 0, 16},  {RELOCT_P, 0, 8, 5},
};
constexpr TransferTable kTransfers(kTransferRows);

constexpr uint32_t kPclath = 3;

}  // namespace

bool Linker::doPatchKite(Data &d, const reloc &r, const std::vector<syment> &symbols, std::string &err) {
  const uint32_t value = relocValue(r, symbols);
  if (patchTransfer(kTransfers.find(r.r_type), d, r, value)) return true;
  switch (r.r_type) {
    case RELOCT_MOVLR:
      patchField(d, r, getDataBankNumber(cProcessor, value), 0, 4, 4);
      return true;
    case RELOCT_MOVLB:
      patchField(d, r, getDataBankNumber(cProcessor, value), 0, 0, 4);
      return true;
    case RELOCT_BANKSEL:
    case RELOCT_IBANKSEL: {
      // One word whatever the number of banks.
      const uint16_t bank = getDataBankNumber(cProcessor, value);
      const bool gpr = isGpr(cProcessor, value);
      const uint16_t word = patchInst(d, r.r_vaddr, gpr ? InstType::MOVLR : InstType::MOVLB, bank);
      if (std::ostream *out = patchTrace(r))
        *out << ": value=" << hexPrint(value, 4) << ", isgpr=" << gpr << ", bank=" << bank
             << ", opcode1=" << hexPrint(word, 2) << '\n';
      return true;
    }
    case RELOCT_PAGESEL:
    case RELOCT_PAGESEL_WREG:
      return patchWregPageSelect(d, r, value, kPclath, err);
    default:
      err = "unsupported relocation type.";
      return false;
  }
}
