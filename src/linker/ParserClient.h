#pragma once
// The interface through which the command-line and linker-script parser hands
// every declaration to the linker. Each operation returns false and writes
// the reason into its last argument to refuse a declaration.

#include <cstdint>
#include <string>

class Memory;
class SectionDesc;
class StackDesc;

class ParserClient {
public:
  virtual bool AddMinHeapSize(uint32_t size, std::string &err) = 0;
  virtual bool AddMapFile(const std::string &name, std::string &err) = 0;
  virtual bool AddOutputFile(const std::string &name, std::string &err) = 0;
  virtual bool AddObjectFile(const std::string &name, std::string &err) = 0;
  virtual bool AddLibraryFile(const std::string &name, std::string &err) = 0;
  virtual bool AddCodePage(const Memory &memory, std::string &err) = 0;
  virtual bool AddDataBank(const Memory &memory, std::string &err) = 0;
  virtual bool AddShareBank(const Memory &memory, std::string &err) = 0;
  virtual bool AddAccessBank(const Memory &memory, std::string &err) = 0;
  virtual bool AddSectionDesc(const SectionDesc &desc, std::string &err) = 0;
  virtual bool AddStackDesc(const StackDesc &desc, std::string &err) = 0;
  virtual bool AddLibPath(const std::string &dir, std::string &err) = 0;
  virtual bool AddStrip(bool strip, std::string &err) = 0;

protected:
  // Clients are never deleted through this interface.
  ~ParserClient() = default;
};
