// Relocation patcher of the Lark family: 14-bit instructions, one per location.
// Bank selects set the status register's bank bits; page selects go through the
// working register into PCLATH, or set PCLATH's bits directly.
#include "linker/Linker.h"
#include "linker/PatchTable.h"

namespace {

constexpr RelocTransfer kTransferRows[] = {
    {RELOCT_CALL, 0, 0, 11}, {RELOCT_GOTO, 0, 0, 11}, {RELOCT_HIGH, 8, 0, 8},
    {RELOCT_LOW, 0, 0, 8},   {RELOCT_ALL, 0, 0, 16},  {RELOCT_F, 0, 0, 7},
};
constexpr TransferTable kTransfers(kTransferRows);

constexpr uint32_t kStatus = 3;
constexpr uint32_t kPclath = 0x0A;

constexpr BitSelect kBankSelect{7, kStatus, 5, {"rp0", "rp1"}, "only one bank"};
constexpr BitSelect kIndirectBankSelect{8, kStatus, 7, {"irp", ""}, "one or two banks"};
constexpr BitSelect kPageSelectBits{11, kPclath, 3, {"pclath3", "pclath4"}, "only one page"};

}  // namespace

bool Linker::doPatchLark(Data &d, const reloc &r, const std::vector<syment> &symbols, std::string &err) {
  const uint32_t value = relocValue(r, symbols);
  if (patchTransfer(kTransfers.find(r.r_type), d, r, value)) return true;
  switch (r.r_type) {
    case RELOCT_BANKSEL:
      return patchBitSelect(d, r, value, selectWords(getNumberOfBanks(cProcessor)), kBankSelect, err);
    case RELOCT_IBANKSEL:
      // One word, and only with more than two banks.
      return patchBitSelect(d, r, value, getNumberOfBanks(cProcessor) > 2 ? 1 : 0, kIndirectBankSelect, err);
    case RELOCT_PAGESEL:
    case RELOCT_PAGESEL_WREG:
      return patchWregPageSelect(d, r, value, kPclath, err);
    case RELOCT_PAGESEL_BITS:
      return patchBitSelect(d, r, value, selectWords(getNumberOfPages(cProcessor)), kPageSelectBits, err);
    default:
      err = "unsupported relocation type.";
      return false;
  }
}
