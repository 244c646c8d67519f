/*
 * Answers questions about a processor by its ProcessorId, which is a 1-based row number in
 * kDevices. Per-device figures come straight from that row; per-family figures (widths, page and
 * bank sizes, address limits) go through the row's family to kFamilies. Devices can also be found
 * by 16-bit code or by name, and data addresses split into bank number and offset. An out-of-range
 * id, an unknown code given to convertTovaProcType, or a family missing from kFamilies aborts; the
 * tables are constant.
 */
#include "LanguageToolShared/mgproc.h"

#include "common/Assert.h"
#include "common/TextUtil.h"

#include <array>

namespace {

// Passed as the first argument of each TOVA_ASSERT in this file.
const char *const kSourceFile = "LanguageToolShared/mgproc";

// What every device of a family shares.
struct FamilyGeometry {
  // Key that geometry() matches a device's family against.
  InstSet family;
  // Bits per program location: 14, 16 and 12 for Lark, Kite and Wren, and 8 for Hawk, whose
  // location is a byte.
  uint32_t romWidth;
  // Bits per data location; 8 in every row.
  uint32_t ramWidth;
  // Pairs with a device's page count: 4L09A has 2 pages of 2048, which is its 4096 locations.
  uint32_t locationsPerPage;
  // getDataBankOffset masks with this minus one, so each value must be a power of two (128, 256,
  // 32, 256).
  uint32_t locationsPerBank;
  // Family-wide bound, not the device's size: 4L01A has 512 program locations, yet getMaxROMAddr
  // gives 0x1FFF.
  uint32_t maxRomAddr;
  // Also family-wide, independent of the device's dataLocations.
  uint32_t maxRamAddr;
};

// Searched linearly by geometry(); a family with no row here aborts on its first lookup.
const FamilyGeometry kFamilies[] = {
    {InstSet::Lark, 14, 8, 2048, 128, 0x1FFF, 0x1FF},
    {InstSet::Kite, 16, 8, 8192, 256, 0xFFFF, 0xFFF},
    {InstSet::Wren, 12, 8, 512, 32, 0x7FF, 0x7F},
    // A Hawk program location is one byte and its one page spans the whole range.
    {InstSet::Hawk, 8, 8, 0x200000, 256, 0x1FFFFF, 0xFFF},
};

// One supported device; the lookups below use its name and code, and ProcessorId is its row
// number.
struct Device {
  // Matched case-insensitively by convertTovaProcName.
  const char *name;
  // findCode compares it with the low 16 bits of a caller's code, and the first row that matches
  // wins.
  TovaProcType code;
  InstSet family;
  // In the family's location units, so Hawk counts bytes; the two hawksim rows give 0.
  uint32_t programLocations;
  // The device's page count; pages times getLocationsPerPage is the device's program space in the
  // tiled families.
  uint32_t pages;
  // The device's data locations; 4L05A has 512, which is its 4 banks of 128.
  uint32_t dataLocations;
  // The device's bank count; getDataBankNumber does not check addresses against it.
  uint32_t banks;
  uint32_t firstGprOffset;  // lowest offset in a bank that holds a general-purpose register
};

// Row order is part of the interface (ProcessorId = row number): names beginning
// with an upper-case letter first, then the rest in character-code order.
const Device kDevices[] = {
    // name       code    family        program pages data banks first-GPR
    {"HAWKEVAL", 0x801C, InstSet::Hawk, 2097152, 1, 2048,  8,  0},
    {"LARKEVAL", 0x4068, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"WRENEVAL", 0x2024, InstSet::Wren,    2048, 4,  128,  4,  8},
    {"2W01A",    0x2001, InstSet::Wren,     384, 1,   32,  1,  8},
    {"2W02A",    0x2002, InstSet::Wren,     512, 1,   32,  1,  7},
    {"2W02B",    0x2003, InstSet::Wren,     512, 1,   32,  1,  7},
    {"2W02C",    0x2004, InstSet::Wren,     512, 1,   32,  1,  7},
    {"2W03A",    0x2005, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03B",    0x2006, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03C",    0x2007, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03D",    0x2008, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03E",    0x2009, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03F",    0x200A, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03G",    0x200B, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03H",    0x200C, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03I",    0x200D, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03J",    0x200E, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W03K",    0x200F, InstSet::Wren,     512, 1,   32,  1,  8},
    {"2W04A",    0x2010, InstSet::Wren,    1024, 2,   32,  1,  8},
    {"2W04B",    0x2011, InstSet::Wren,    1024, 2,   32,  1,  8},
    {"2W04C",    0x2012, InstSet::Wren,    1024, 2,   32,  1,  8},
    {"2W05A",    0x2013, InstSet::Wren,    1024, 2,   64,  2,  7},
    {"2W05B",    0x2014, InstSet::Wren,    1024, 2,   64,  2,  7},
    {"2W05C",    0x2015, InstSet::Wren,    1024, 2,   64,  2,  7},
    {"2W05D",    0x2016, InstSet::Wren,    1024, 2,   64,  2,  7},
    {"2W05E",    0x2017, InstSet::Wren,    1024, 2,   64,  2,  7},
    {"2W05F",    0x2018, InstSet::Wren,    1024, 2,   64,  2,  7},
    {"2W06A",    0x2019, InstSet::Wren,    1024, 2,   80,  3,  8},
    {"2W07A",    0x201A, InstSet::Wren,    1024, 2,  128,  4,  8},
    {"2W07B",    0x201B, InstSet::Wren,    1024, 2,  128,  4,  8},
    {"2W08A",    0x201C, InstSet::Wren,    2048, 4,  128,  4,  7},
    {"2W08B",    0x201D, InstSet::Wren,    2048, 4,  128,  4,  7},
    {"2W08C",    0x201E, InstSet::Wren,    2048, 4,  128,  4,  7},
    {"2W08D",    0x201F, InstSet::Wren,    2048, 4,  128,  4,  7},
    {"2W09A",    0x2020, InstSet::Wren,    2048, 4,  128,  4,  8},
    {"2W09B",    0x2021, InstSet::Wren,    2048, 4,  128,  4,  8},
    {"2W09C",    0x2022, InstSet::Wren,    2048, 4,  128,  4,  8},
    {"2W09D",    0x2023, InstSet::Wren,    2048, 4,  128,  4,  8},
    {"4L01A",    0x4001, InstSet::Lark,     512, 1,  256,  2, 12},
    {"4L01B",    0x4002, InstSet::Lark,     512, 1,  256,  2, 12},
    {"4L02A",    0x4003, InstSet::Lark,     512, 1,  256,  2, 32},
    {"4L02B",    0x4004, InstSet::Lark,     512, 1,  256,  2, 32},
    {"4L02C",    0x4005, InstSet::Lark,     512, 1,  256,  2, 32},
    {"4L02D",    0x4006, InstSet::Lark,     512, 1,  256,  2, 32},
    {"4L02E",    0x4007, InstSet::Lark,     512, 1,  256,  2, 32},
    {"4L02F",    0x4008, InstSet::Lark,     512, 1,  256,  2, 32},
    {"4L03A",    0x4009, InstSet::Lark,    1024, 1,  256,  2, 12},
    {"4L03B",    0x400A, InstSet::Lark,    1024, 1,  256,  2, 12},
    {"4L03C",    0x400B, InstSet::Lark,    1024, 1,  256,  2, 12},
    {"4L03D",    0x400C, InstSet::Lark,    1024, 1,  256,  2, 12},
    {"4L04A",    0x400D, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04B",    0x400E, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04C",    0x400F, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04D",    0x4010, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04E",    0x4011, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04F",    0x4012, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04G",    0x4013, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04H",    0x4014, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04I",    0x4015, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04J",    0x4016, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L04K",    0x4017, InstSet::Lark,    1024, 1,  256,  2, 32},
    {"4L05A",    0x4018, InstSet::Lark,    1024, 1,  512,  4, 32},
    {"4L05B",    0x4019, InstSet::Lark,    1024, 1,  512,  4, 32},
    {"4L05C",    0x401A, InstSet::Lark,    1024, 1,  512,  4, 32},
    {"4L05D",    0x401B, InstSet::Lark,    1024, 1,  512,  4, 32},
    {"4L05E",    0x401C, InstSet::Lark,    1024, 1,  512,  4, 32},
    {"4L05F",    0x401D, InstSet::Lark,    1024, 1,  512,  4, 32},
    {"4L06A",    0x401E, InstSet::Lark,    2048, 1,  128,  1, 32},
    {"4L06B",    0x401F, InstSet::Lark,    2048, 1,  128,  1, 32},
    {"4L07A",    0x4020, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07B",    0x4021, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07C",    0x4022, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07D",    0x4023, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07E",    0x4024, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07F",    0x4025, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07G",    0x4026, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07H",    0x4027, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07I",    0x4028, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07J",    0x4029, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07K",    0x402A, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07L",    0x402B, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07M",    0x402C, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07N",    0x402D, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07O",    0x402E, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07P",    0x402F, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07Q",    0x4030, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07R",    0x4031, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07S",    0x4032, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L07T",    0x4033, InstSet::Lark,    2048, 1,  256,  2, 32},
    {"4L08A",    0x4034, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08B",    0x4035, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08C",    0x4036, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08D",    0x4037, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08E",    0x4038, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08F",    0x4039, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08G",    0x403A, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08H",    0x403B, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08I",    0x403C, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L08J",    0x403D, InstSet::Lark,    2048, 1,  512,  4, 32},
    {"4L09A",    0x403E, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09B",    0x403F, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09C",    0x4040, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09D",    0x4041, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09E",    0x4042, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09F",    0x4043, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09G",    0x4044, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09H",    0x4045, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09I",    0x4046, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09J",    0x4047, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09K",    0x4048, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09L",    0x4049, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09M",    0x404A, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09N",    0x404B, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09O",    0x404C, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L09P",    0x404D, InstSet::Lark,    4096, 2,  256,  2, 32},
    {"4L10A",    0x404E, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10B",    0x404F, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10C",    0x4050, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10D",    0x4051, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10E",    0x4052, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10F",    0x4053, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10G",    0x4054, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10H",    0x4055, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10I",    0x4056, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10J",    0x4057, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10K",    0x4058, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10L",    0x4059, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10M",    0x405A, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L10N",    0x405B, InstSet::Lark,    4096, 2,  512,  4, 32},
    {"4L11A",    0x405C, InstSet::Lark,    6144, 3,  512,  4, 32},
    {"4L11B",    0x405D, InstSet::Lark,    6144, 3,  512,  4, 32},
    {"4L12A",    0x405E, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12B",    0x405F, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12C",    0x4060, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12D",    0x4061, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12E",    0x4062, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12F",    0x4063, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12G",    0x4064, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12H",    0x4065, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12I",    0x4066, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"4L12J",    0x4067, InstSet::Lark,    8192, 4,  512,  4, 32},
    {"6K01A",    0x6001, InstSet::Kite,    2048, 1, 1024,  4, 32},
    {"6K01B",    0x6002, InstSet::Kite,    2048, 1, 1024,  4, 32},
    {"6K01C",    0x6003, InstSet::Kite,    2048, 1, 1024,  4, 32},
    {"6K02A",    0x6004, InstSet::Kite,    4096, 1, 1024,  4, 32},
    {"6K02B",    0x6005, InstSet::Kite,    4096, 1, 1024,  4, 32},
    {"6K03A",    0x6006, InstSet::Kite,    8192, 1, 1024,  4, 32},
    {"6K04A",    0x6007, InstSet::Kite,    8192, 1, 2048,  8, 32},
    {"6K05A",    0x6008, InstSet::Kite,   16384, 2, 2048,  8, 32},
    {"6K05B",    0x6009, InstSet::Kite,   16384, 2, 2048,  8, 32},
    {"6K05C",    0x600A, InstSet::Kite,   16384, 2, 2048,  8, 32},
    {"6K05D",    0x600B, InstSet::Kite,   16384, 2, 2048,  8, 32},
    {"8H02A",    0x8003, InstSet::Hawk,    4096, 1,  256,  1,  0},
    {"8H03A",    0x8004, InstSet::Hawk,    4096, 1,  512,  2,  0},
    {"8H03B",    0x8005, InstSet::Hawk,    4096, 1,  512,  2,  0},
    {"8H04A",    0x8006, InstSet::Hawk,    8192, 1,  256,  1,  0},
    {"8H05A",    0x8007, InstSet::Hawk,    8192, 1,  512,  2,  0},
    {"8H05B",    0x8008, InstSet::Hawk,    8192, 1,  512,  2,  0},
    {"8H06A",    0x8009, InstSet::Hawk,   16384, 1,  512,  2,  0},
    {"8H06B",    0x800A, InstSet::Hawk,   16384, 1,  512,  2,  0},
    {"8H06C",    0x800B, InstSet::Hawk,   16384, 1,  512,  2,  0},
    {"8H06D",    0x800C, InstSet::Hawk,   16384, 1,  512,  2,  0},
    {"8H07A",    0x800D, InstSet::Hawk,   16384, 1,  768,  3,  0},
    {"8H07B",    0x800E, InstSet::Hawk,   16384, 1,  768,  3,  0},
    {"8H08A",    0x800F, InstSet::Hawk,   32768, 1, 1536,  6,  0},
    {"8H08B",    0x8010, InstSet::Hawk,   32768, 1, 1536,  6,  0},
    {"8H08C",    0x8011, InstSet::Hawk,   32768, 1, 1536,  6,  0},
    {"8H08D",    0x8012, InstSet::Hawk,   32768, 1, 1536,  6,  0},
    {"8H08E",    0x8013, InstSet::Hawk,   32768, 1, 1536,  6,  0},
    {"8H08F",    0x8014, InstSet::Hawk,   32768, 1, 1536,  6,  0},
    {"8H08G",    0x8015, InstSet::Hawk,   32768, 1, 1536,  6,  0},
    {"8H08H",    0x8016, InstSet::Hawk,   32768, 1, 1536,  6,  0},
    {"8H09A",    0x8017, InstSet::Hawk,   32768, 1, 2048,  8,  0},
    {"8H10A",    0x8018, InstSet::Hawk,   65536, 1, 3840, 15,  0},
    {"8H10B",    0x8019, InstSet::Hawk,   65536, 1, 3840, 15,  0},
    {"8H11A",    0x801A, InstSet::Hawk,  131072, 1, 3840, 15,  0},
    {"8H11B",    0x801B, InstSet::Hawk,  131072, 1, 3840, 15,  0},
    {"hawksim1", 0x8001, InstSet::Hawk,       0, 0, 1536,  6,  0},
    {"hawksim2", 0x8002, InstSet::Hawk,       0, 0, 1536,  6,  0},
};

// Ties the row count to kNumberOfDevices, which bounds each id check and lookup loop here, so a
// new device needs both changed.
static_assert(std::size(kDevices) == kNumberOfDevices);

// Ids run from 1 to kNumberOfDevices; 0 or anything above aborts. Id 1 is row 0, HAWKEVAL.
const Device &device(ProcessorId id) {
  if (id < 1 || id > kNumberOfDevices)
    TOVA_ASSERT(kSourceFile, 0);
  return kDevices[id - 1];
}

// Aborts if the device's family has no kFamilies row.
const FamilyGeometry &geometry(ProcessorId id) {
  InstSet family = device(id).family;
  for (const FamilyGeometry &g : kFamilies)
    if (g.family == family)
      return g;
  TOVA_ASSERT(kSourceFile, 0);
}

// The row whose code equals the low 16 bits, or 0 when no device has it.
ProcessorId findCode(uint32_t code) {
  // Only the low 16 bits count: 0x0001801C and 0x801C both find HAWKEVAL, id 1.
  TovaProcType wanted = static_cast<TovaProcType>(code & 0xFFFF);
  // Table order, so the first row with a matching code wins.
  for (ProcessorId id = 1; id <= kNumberOfDevices; ++id)
    if (kDevices[id - 1].code == wanted)
      return id;
  // Ids start at 1, so 0 cannot be mistaken for a device.
  return 0;
}

}  // namespace

// Each of these aborts on a bad id through device().
InstSet getInstSet(ProcessorId id) { return device(id).family; }
const char *getTovaProcName(ProcessorId id) { return device(id).name; }
TovaProcType getTovaProcType(ProcessorId id) { return device(id).code; }

// Aborts when no device has the code; isTovaProcTypeSupported is the non-aborting test.
ProcessorId convertTovaProcType(uint32_t code) {
  ProcessorId id = findCode(code);
  if (id == 0)
    TOVA_ASSERT(kSourceFile, 0);
  return id;
}

// The same lookup with the miss reported as false.
bool isTovaProcTypeSupported(uint32_t code) { return findCode(code) != 0; }

// Case-insensitive, first row in table order: "8h02a" gives 8H02A's id. On no match the result is
// false and *id is left as it was.
bool convertTovaProcName(std::string_view name, ProcessorId *id) {
  for (ProcessorId row = 1; row <= kNumberOfDevices; ++row) {
    if (equalsIgnoringCase(name, kDevices[row - 1].name)) {
      *id = row;
      return true;
    }
  }
  return false;
}

// Lark banks hold 128, so address 0x1A5 (421) is bank 3; the result is cut to 16 bits and not
// checked against the device's bank count.
uint16_t getDataBankNumber(ProcessorId id, uint32_t address) {
  return static_cast<uint16_t>(address / geometry(id).locationsPerBank);
}

// Masking works because locationsPerBank is a power of two: Lark 0x1A5 gives 421 & 127 = 37.
uint32_t getDataBankOffset(ProcessorId id, uint32_t address) {
  return address & (geometry(id).locationsPerBank - 1);
}

// On 4L01A (first GPR offset 12), 0x8C has offset 12 and counts, but 0x85 has offset 5 and does
// not. Hawk rows give 0, so any Hawk address counts, and no address is checked against
// dataLocations.
bool isGpr(ProcessorId id, uint32_t address) {
  return getDataBankOffset(id, address) >= device(id).firstGprOffset;
}

// Widths come from the family, not the device.
uint32_t getRomWidth(ProcessorId id) { return geometry(id).romWidth; }
uint32_t getRamWidth(ProcessorId id) { return geometry(id).ramWidth; }
// Device figures: 0 program locations and 0 pages for the hawksim rows.
uint32_t getProgramLocations(ProcessorId id) { return device(id).programLocations; }
uint32_t getNumberOfPages(ProcessorId id) { return device(id).pages; }
// Family-wide; Hawk's single page of 0x200000 spans its whole program range.
uint32_t getLocationsPerPage(ProcessorId id) { return geometry(id).locationsPerPage; }
uint32_t getDataLocations(ProcessorId id) { return device(id).dataLocations; }
uint32_t getNumberOfBanks(ProcessorId id) { return device(id).banks; }
uint32_t getLocationsPerBank(ProcessorId id) { return geometry(id).locationsPerBank; }
// Both limits are the family's, whatever the device's own size.
uint32_t getMaxROMAddr(ProcessorId id) { return geometry(id).maxRomAddr; }
uint32_t getMaxRAMAddr(ProcessorId id) { return geometry(id).maxRamAddr; }
