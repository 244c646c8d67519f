#pragma once
// Finds a region or a SECTION directive by its exact name. A name given twice
// is always found at its first occurrence.
#include <string>

template <typename List, typename Iterator>
bool hasName(List &list, Iterator &position, const std::string &name) {
  for (position = list.begin(); position != list.end(); ++position)
    if (position->getName() == name) return true;
  return false;
}
