/*
 * Four fixed linker scripts, one per device family, each paired with the processor-type code of
 * the device it describes. At start-up the link target writes every script into the working
 * directory as its family name plus ".lkr". It then reads the one picked by the first byte of the
 * fuzz input, so each run links against a known memory map: code pages, data and shared banks,
 * sections and, for some families, a stack and a heap.
 */
#pragma once
// One fixed linker script per family, for the whole-link target and its seeds.

#include <string>

namespace fuzzsupport {

// family is also the stem of the script's file name, so each one must be a distinct plain file
// name.
struct FamilyScript {
  const char *family;
  unsigned procType;  // processor-type code of the device the script describes
  const char *text;
};

// The link target picks an entry by its byte modulo four, so an entry beyond the fourth is never
// chosen.
inline const FamilyScript kFamilyScripts[] = {
    {"wren", 0x2024,
     "LIBPATH .\n"
     "CODEPAGE NAME=page0 START=0x0 END=0x1FF\n"
     "CODEPAGE NAME=page1 START=0x200 END=0x3FF\n"
     "CODEPAGE NAME=page2 START=0x400 END=0x7FE FILL=0xA5A\n"
     "CODEPAGE NAME=.idlocs START=0x800 END=0x803 PROTECTED\n"
     "DATABANK NAME=gpr0 START=0x08 END=0x1F\n"
     "DATABANK NAME=gpr1 START=0x28 END=0x3F\n"
     "DATABANK NAME=gpr2 START=0x48 END=0x5F\n"
     "SECTION NAME=STARTUP ROM=page0\n"
     "SECTION NAME=PROG ROM=page1\n"
     "SECTION NAME=IDLOCS ROM=.idlocs\n"},
    {"lark", 0x4068,
     "LIBPATH .\n"
     "CODEPAGE NAME=vectors START=0x0 END=0x4 PROTECTED\n"
     "CODEPAGE NAME=page0 START=0x5 END=0x7FF\n"
     "CODEPAGE NAME=page1 START=0x800 END=0xFFF\n"
     "CODEPAGE NAME=page2 START=0x1000 END=0x1FFF FILL=0x3FFF\n"
     "DATABANK NAME=sfr0 START=0x0 END=0x1F PROTECTED\n"
     "DATABANK NAME=gpr0 START=0x20 END=0x6F\n"
     "DATABANK NAME=gpr1 START=0xA0 END=0xEF\n"
     "SHAREBANK NAME=shared START=0x70 END=0x7F\n"
     "SHAREBANK NAME=shared START=0xF0 END=0xFF\n"
     "SECTION NAME=STARTUP ROM=vectors\n"
     "SECTION NAME=PROG ROM=page0\n"
     "SECTION NAME=BANK1 RAM=gpr1\n"},
    {"kite", 0x6001,
     "LIBPATH .\n"
     "CODEPAGE NAME=page START=0x0 END=0x7FF\n"
     "CODEPAGE NAME=config START=0x2007 END=0x2007 PROTECTED\n"
     "DATABANK NAME=sfr0 START=0x0 END=0x1F PROTECTED\n"
     "DATABANK NAME=gpr0 START=0x20 END=0xFF\n"
     "DATABANK NAME=gpr1 START=0x120 END=0x1FF\n"
     "SECTION NAME=PROG ROM=page\n"
     "SECTION NAME=CONFIG ROM=config\n"
     "STACK SIZE=0x20 RAM=gpr1\n"},
    {"hawk", 0x801C,
     "LIBPATH .\n"
     "CODEPAGE NAME=vectors START=0x0 END=0x29 PROTECTED\n"
     "CODEPAGE NAME=page START=0x2A END=0x1FFFF\n"
     "CODEPAGE NAME=config START=0x300000 END=0x30000D PROTECTED\n"
     "ACCESSBANK NAME=accessram START=0x0 END=0x5F\n"
     "DATABANK NAME=gpr0 START=0x60 END=0xFF\n"
     "DATABANK NAME=gpr1 START=0x100 END=0x1FF\n"
     "DATABANK NAME=gpr2 START=0x200 END=0x2FF\n"
     "ACCESSBANK NAME=accesssfr START=0xF60 END=0xFFF PROTECTED\n"
     "SECTION NAME=CONFIG ROM=config\n"
     "STACK SIZE=0x40 RAM=gpr2\n"
     "HEAP MINSIZE=0x10\n"},
};

}  // namespace fuzzsupport
