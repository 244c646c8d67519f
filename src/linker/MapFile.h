#pragma once
// The map file of a finished link: every section with its type, address, memory
// and size, the used ranges of program memory, and the symbols sorted by name and
// by address.
#include <cstdint>
#include <ostream>
#include <string>

#include "coff/Coff.h"

class SectionInfo {
public:
  enum Location { progMem = 0, dataMem = 1 };

  SectionInfo() = default;
  SectionInfo(const std::string &name, uint32_t address, uint32_t size, Location location, Coff::ScnType type,
              bool abs, bool shared, bool access)
      : cName(name), cAddress(address), cSize(size), cLocation(location), cType(type), cAbs(abs),
        cShared(shared), cAccess(access) {}
  SectionInfo(const SectionInfo &) = default;
  SectionInfo &operator=(const SectionInfo &) = default;
  ~SectionInfo() = default;

  void print(std::ostream &out) const;

  std::string cName;
  uint32_t cAddress = 0;
  uint32_t cSize = 0;
  Location cLocation = progMem;
  Coff::ScnType cType = Coff::unknown;
  bool cAbs = false;
  bool cShared = false;
  bool cAccess = false;
};

class SymbolInfo {
public:
  // Both of a fixed type, so that any other value is one too, which the map file names
  // by an empty word. stat hides the C library's stat() inside this class, where
  // nothing calls it; clang's -Wshadow says so wherever <sys/stat.h> comes first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum StorageClass : int { ext = 0, stat = 1 };
#pragma GCC diagnostic pop
  enum Kind : int { function = 0, variable = 1 };

  SymbolInfo() = default;
  SymbolInfo(const std::string &name, uint32_t address, SectionInfo::Location location, StorageClass storageClass,
             Kind kind, const std::string &file)
      : cName(name), cAddress(address), cLocation(location), cStorageClass(storageClass), cKind(kind),
        cFile(file) {}
  SymbolInfo(const SymbolInfo &) = default;
  SymbolInfo &operator=(const SymbolInfo &) = default;
  ~SymbolInfo() = default;

  void print(std::ostream &out) const;

  std::string cName;
  uint32_t cAddress = 0;
  SectionInfo::Location cLocation = SectionInfo::progMem;
  StorageClass cStorageClass = ext;
  Kind cKind = variable;
  std::string cFile;
};

bool sectioninfo_address_less(const SectionInfo &a, const SectionInfo &b);
bool symbolinfo_address_less(const SymbolInfo &a, const SymbolInfo &b);
bool symbolinfo_name_less(const SymbolInfo &a, const SymbolInfo &b);

class MapFile {
public:
  // Writes the whole file; false, after reporting, when it cannot be opened or
  // written.
  static bool write(const std::string &name, Coff &executable, uint32_t progMemSize);

  static std::string strType(Coff::ScnType type);
  static std::string strLocation(SectionInfo::Location location);
  static std::string strStorageClass(SymbolInfo::StorageClass storageClass);
  static std::string strKind(SymbolInfo::Kind kind);
};
