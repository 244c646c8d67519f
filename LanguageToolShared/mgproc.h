#pragma once
// Device database: the supported microcontroller models, their processor-type
// codes and their memory geometry. Every query is a lookup in one constant table.
//
// A ProcessorId is a row number (1 to the number of devices) and never leaves a
// running program; files carry the 16-bit processor-type code instead. Callers
// test a code read from a file with isTovaProcTypeSupported before converting it:
// a bad ProcessorId or an unknown code given to a converter is a broken invariant
// and aborts.

#include <cstdint>
#include <string_view>

// Processor family; the instruction codec takes the same codes.
enum class InstSet : int { Lark = 1, Kite = 2, Wren = 3, Hawk = 4 };

using ProcessorId = int;
// Valid ProcessorIds run from 1 to this.
constexpr ProcessorId kNumberOfDevices = 179;
using TovaProcType = uint16_t;

InstSet getInstSet(ProcessorId id);
// Constant text owned by the database, valid for the whole run.
const char *getTovaProcName(ProcessorId id);
TovaProcType getTovaProcType(ProcessorId id);

// Both look only at the low 16 bits of the code.
ProcessorId convertTovaProcType(uint32_t code);
bool isTovaProcTypeSupported(uint32_t code);

// Whole-name match, letters compared without regard to case. On no match the
// result is false and *id is left as it was.
bool convertTovaProcName(std::string_view name, ProcessorId *id);

// Data addresses count data-memory locations.
uint16_t getDataBankNumber(ProcessorId id, uint32_t address);
uint32_t getDataBankOffset(ProcessorId id, uint32_t address);
// Only the offset within the bank decides, whatever the bank or the device's size.
bool isGpr(ProcessorId id, uint32_t address);

uint32_t getRomWidth(ProcessorId id);
uint32_t getRamWidth(ProcessorId id);
uint32_t getProgramLocations(ProcessorId id);
uint32_t getNumberOfPages(ProcessorId id);
uint32_t getLocationsPerPage(ProcessorId id);
uint32_t getDataLocations(ProcessorId id);
uint32_t getNumberOfBanks(ProcessorId id);
uint32_t getLocationsPerBank(ProcessorId id);
// Highest addresses of the device's family, the same for small and large devices.
uint32_t getMaxROMAddr(ProcessorId id);
uint32_t getMaxRAMAddr(ProcessorId id);
