#pragma once
// The names the converters write their outputs under: beside the executable they
// convert, its name without its extension (tova::withoutExtension) followed by an
// extension of each output's own. The build shell derives the same names, to refuse
// an executable name that a converter would write over.

#include <string>
#include <vector>

namespace tova {
// The executable's name without its extension, which every output name begins with.
std::string outputBase(const std::string &coffName);
// The COD file and the listing that sandril writes from the executable.
std::string codFileName(const std::string &coffName);
std::string listFileName(const std::string &coffName);
// The HEX files that vorlan writes under base (see outputBase): one ".hex" file, or,
// with the bytes split in two (INHX8S), the ".hxl" file of the low bytes and the
// ".hxh" file of the high bytes.
std::vector<std::string> hexFileNames(const std::string &base, bool splitBytes);
}  // namespace tova
