#pragma once
// Banner lines of the programs and the notice line printed under each.

class Version {
public:
  static const char *linker() { return "TELVAR 3.10.03, Linker"; }
  static const char *librarian() { return "ORBEN 3.10.03, Librarian"; }
  static const char *coff2cod() { return "SANDRIL 3.10.03, COFF to COD File Converter"; }
  static const char *coff2cod_short() { return "SANDRIL 3.10.03"; }
  static const char *coff2hex() { return "VORLAN 3.10.03, COFF to HEX File Converter"; }
  static const char *coffdump() { return "DUSKEN 3.10.03, COFF Dump Utility"; }
  static const char *coddump() { return "BRAMLE 3.10.03, COD Dump Utility"; }
  static const char *disasm() { return "TOLLIC 3.10.03, COFF Disassembler"; }
  // 44 characters, held whole by the fixed field of the COD directory block.
  static const char *notice() { return "Part of the Telvar tool chain; no warranties"; }
};
