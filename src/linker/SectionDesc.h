#pragma once
// What a SECTION and a STACK directive of a linker script declare.

#include <cstdint>
#include <ostream>
#include <string>

class SectionDesc {
public:
  SectionDesc() = default;
  SectionDesc(const std::string &name, const std::string &loadMemory, const std::string &runMemory)
      : cName(name), cLoadMemory(loadMemory), cRunMemory(runMemory) {}

  std::string getName() const { return cName; }
  std::string getLoadMemory() const { return cLoadMemory; }
  std::string getRunMemory() const { return cRunMemory; }

  // Only the section name identifies a description; the memories take no part.
  bool operator<(const SectionDesc &other) const { return cName < other.cName; }
  bool operator==(const SectionDesc &other) const { return cName == other.cName; }

  void print(std::ostream &os) const;

private:
  std::string cName;
  std::string cLoadMemory;  // ROM=: a code page, empty when none
  std::string cRunMemory;   // RAM=: a data, share or access bank, empty when none
};

class StackDesc {
public:
  StackDesc() = default;
  StackDesc(uint32_t size, const std::string &runMemory) : cSize(size), cRunMemory(runMemory) {}

  uint32_t getSize() const { return cSize; }
  std::string getRunMemory() const { return cRunMemory; }

  bool operator<(const StackDesc &other) const { return cSize < other.cSize; }
  bool operator==(const StackDesc &other) const { return cSize == other.cSize; }

  void print(std::ostream &os) const;

private:
  uint32_t cSize = 0;
  std::string cRunMemory;
};
