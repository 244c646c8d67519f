// Relocation patcher of the Wren family: 12-bit instructions, one per location.
// Bank and page selects are built as bit set and bit clear words on the status
// (3) and file select (4) registers.
#include "linker/Linker.h"
#include "linker/PatchTable.h"

namespace {

constexpr RelocTransfer kTransferRows[] = {
    {RELOCT_CALL, 0, 0, 8}, {RELOCT_GOTO, 0, 0, 9}, {RELOCT_HIGH, 8, 0, 8}, {RELOCT_LOW, 0, 0, 8},
    {RELOCT_ALL, 0, 0, 16}, {RELOCT_F, 0, 0, 5},    {RELOCT_TRIS, 0, 0, 3},
};
constexpr TransferTable kTransfers(kTransferRows);

constexpr uint32_t kStatus = 3;
constexpr uint32_t kFsr = 4;

// Banks by bits 5 and 6 of the file select register, pages by the status
// register's page bits.
constexpr BitSelect kBankSelect{5, kFsr, 5, {"fsr5", "fsr6"}, nullptr};
constexpr BitSelect kPageSelect{9, kStatus, 5, {"pa0", "pa1"}, "only one page"};

}  // namespace

bool Linker::doPatchWren(Data &d, const reloc &r, const std::vector<syment> &symbols, std::string &err) {
  const uint32_t value = relocValue(r, symbols);
  if (patchTransfer(kTransfers.find(r.r_type), d, r, value)) return true;
  switch (r.r_type) {
    case RELOCT_BANKSEL:
    case RELOCT_IBANKSEL:
      // Two words whatever the number of banks.
      return patchBitSelect(d, r, value, 2, kBankSelect, err);
    case RELOCT_PAGESEL:
    case RELOCT_PAGESEL_BITS:
      return patchBitSelect(d, r, value, selectWords(getNumberOfPages(cProcessor)), kPageSelect, err);
    default:
      err = "unsupported relocation type.";
      return false;
  }
}
