#pragma once
// The entries of an input's table that the output's table of the same kind takes
// over once the input no longer needs them: each keeps its allocation, so building
// the output's table costs no allocation per entry, and freeing the input's none.

#include <cstddef>
#include <vector>

// Moves entries of from into spare until spare holds keep of them; true when it took
// any. Only a table whose entries like could have made itself gives any.
template <class Table>
bool takeSpareEntries(Table &from, const Table &like, size_t keep, std::vector<typename Table::node_type> &spare) {
  if (spare.size() >= keep || from.empty() || !(from.get_allocator() == like.get_allocator())) return false;
  while (spare.size() < keep && !from.empty()) spare.push_back(from.extract(from.begin()));
  return true;
}

// Adds key to table at its end, as the entry spare gives when it has one; an entry
// already there is given back as it is. The new entry's value is a fresh one.
template <class Table>
typename Table::iterator appendEntry(Table &table, const typename Table::key_type &key,
                                     std::vector<typename Table::node_type> &spare) {
  if (spare.empty()) return table.try_emplace(table.end(), key);
  typename Table::node_type node = std::move(spare.back());
  spare.pop_back();
  node.key() = key;
  node.mapped() = typename Table::mapped_type{};
  auto at = table.insert(table.end(), std::move(node));
  return at;
}
