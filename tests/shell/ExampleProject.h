#pragma once
// The example projects made ready to link: their sources turned into objects by the
// test assembler, and their library made by orben.

#include <string>
#include <vector>

namespace exampletest {

using Args = std::vector<std::string>;

// The .asm files of dir, sorted.
std::vector<std::string> sourcesIn(const std::string &dir);

// Makes the objects and the library of the example project name in dir; returns the
// telvar command line that links them, as the README's first command runs it.
Args makeProject(const std::string &name, const std::string &dir);

}  // namespace exampletest
