#pragma once
// The one link object of a run. During configuration it receives every
// declaration of the command line and the linker scripts through the
// ParserClient operations and keeps its own copies.

#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <string>

#include "linker/Memory.h"
#include "linker/ParserClient.h"
#include "linker/SectionDesc.h"

class Coff;
class Archive;

class Linker : public ParserClient {
public:
  Linker();
  ~Linker();
  Linker(const Linker &) = delete;
  Linker &operator=(const Linker &) = delete;

  bool AddMinHeapSize(uint32_t size, std::string &err) override;
  bool AddMapFile(const std::string &name, std::string &err) override;
  bool AddOutputFile(const std::string &name, std::string &err) override;
  bool AddObjectFile(const std::string &name, std::string &err) override;
  bool AddLibraryFile(const std::string &name, std::string &err) override;
  bool AddCodePage(const Memory &memory, std::string &err) override;
  bool AddDataBank(const Memory &memory, std::string &err) override;
  bool AddShareBank(const Memory &memory, std::string &err) override;
  bool AddAccessBank(const Memory &memory, std::string &err) override;
  bool AddSectionDesc(const SectionDesc &desc, std::string &err) override;
  bool AddStackDesc(const StackDesc &desc, std::string &err) override;
  bool AddLibPath(const std::string &dir, std::string &err) override;
  bool AddStrip(bool strip, std::string &err) override;

  void print(std::ostream &os) const;

private:
  bool verifyUnique(const Memory &memory, bool excludeShareBanks, std::string &err) const;
  bool verifyCodeNonoverlap(const Memory &memory, std::string &err) const;
  bool verifyDataNonoverlap(const Memory &memory, std::string &err) const;
  bool isDataRegion(const std::string &name) const;

  // Configuration, filled while the command line and the scripts are parsed.
  bool cMinHeapSizeSet = false;
  bool cStackDescSet = false;
  uint32_t cMinHeapSize = 0x20;
  StackDesc cStackDesc;
  std::string cStackScnName = ".stack";
  std::string cMapFile;
  std::string cOutputFile;
  std::list<std::string> cObjectFile;
  std::list<std::string> cLibraryFile;
  std::list<Memory> cCodePage;
  std::list<Memory> cDataBanks;
  std::list<Memory> cShareBanks;
  std::list<Memory> cAccessBanks;
  std::list<SectionDesc> cSectionDescs;
  std::list<std::string> cLibPath;
  bool cStrip = false;

  // The link itself. The loading steps fill the two owned lists.
  std::list<Archive *> cArchives;
  std::list<Coff *> cCoff;
  uint16_t cRomWidthBits = 0;
  uint16_t cRamWidthBits = 0;
  std::map<std::string, int32_t> cScnSize;
  std::map<std::string, bool> cScnAbs;
  std::map<std::string, bool> cScnShare;
  std::map<std::string, bool> cScnOverlay;
  std::map<std::string, bool> cScnAccess;
  std::map<std::string, int32_t> cScnAbsStart;
  std::map<std::string, int32_t> cScnAbsSize;
  std::map<std::string, Memory *> cScnMem;
  std::map<std::string, int> cFileSymBase;
  std::string cInitTableScnName = ".cinit";
  int cFillScnCount = 0;
};
