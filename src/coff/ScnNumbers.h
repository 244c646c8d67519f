#pragma once
// The names of an object's sections by number, read and written as a map from number
// to name. Numbers arrive in ascending order, from the reader and from the linker
// alike, so the entries sit in one vector in that order, where a tree would take a
// node and a rebalance per section: a number past the last joins at the end, and a
// number k is found at place k - 1 when the numbers run 1 to n, as they mostly do.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class ScnNumbers {
public:
  using key_type = int;
  using mapped_type = std::string;
  using value_type = std::pair<int, std::string>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  ScnNumbers() = default;
  ScnNumbers(std::initializer_list<value_type> entries) {
    for (const value_type &entry : entries) try_emplace(entry.first, entry.second);
  }
  ScnNumbers &operator=(std::initializer_list<value_type> entries) {
    clear();
    for (const value_type &entry : entries) try_emplace(entry.first, entry.second);
    return *this;
  }

  iterator begin() { return cEntries.begin(); }
  iterator end() { return cEntries.end(); }
  const_iterator begin() const { return cEntries.begin(); }
  const_iterator end() const { return cEntries.end(); }
  auto rbegin() const { return cEntries.rbegin(); }
  auto rend() const { return cEntries.rend(); }
  size_t size() const { return cEntries.size(); }
  bool empty() const { return cEntries.empty(); }
  void clear() { cEntries.clear(); }
  void reserve(size_t n) { cEntries.reserve(n); }

  iterator find(int number) { return begin() + (placeOf(number) - cEntries.cbegin()); }
  const_iterator find(int number) const { return placeOf(number); }
  size_t count(int number) const { return find(number) == end() ? 0 : 1; }
  std::string &at(int number) {
    auto found = find(number);
    if (found == end()) throw std::out_of_range("ScnNumbers::at");
    return found->second;
  }
  const std::string &at(int number) const {
    auto found = find(number);
    if (found == end()) throw std::out_of_range("ScnNumbers::at");
    return found->second;
  }
  std::string &operator[](int number) { return try_emplace(number).first->second; }

  // As a map's: an entry already there stays as it is.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(int number, Args &&...args) {
    if (cEntries.empty() || cEntries.back().first < number) {
      cEntries.emplace_back(std::piecewise_construct, std::forward_as_tuple(number),
                            std::forward_as_tuple(std::forward<Args>(args)...));
      return {end() - 1, true};
    }
    auto at = std::lower_bound(begin(), end(), number, [](const value_type &e, int n) { return e.first < n; });
    if (at != end() && at->first == number) return {at, false};
    at = cEntries.emplace(at, std::piecewise_construct, std::forward_as_tuple(number),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {at, true};
  }
  // The hint of a map's form is not needed: the end is always tried first.
  template <class... Args>
  iterator try_emplace(const_iterator, int number, Args &&...args) {
    return try_emplace(number, std::forward<Args>(args)...).first;
  }
  template <class Name>
  std::pair<iterator, bool> insert_or_assign(int number, Name &&name) {
    auto [at, added] = try_emplace(number, std::forward<Name>(name));
    if (!added) at->second = std::forward<Name>(name);
    return {at, added};
  }
  template <class Name>
  iterator insert_or_assign(const_iterator, int number, Name &&name) {
    return insert_or_assign(number, std::forward<Name>(name)).first;
  }

  bool operator==(const ScnNumbers &other) const { return cEntries == other.cEntries; }

private:
  const_iterator placeOf(int number) const {
    if (number >= 1 && static_cast<size_t>(number) <= cEntries.size() && cEntries[number - 1].first == number)
      return cEntries.begin() + (number - 1);
    auto at = std::lower_bound(cEntries.begin(), cEntries.end(), number,
                               [](const value_type &e, int n) { return e.first < n; });
    return at != cEntries.end() && at->first == number ? at : cEntries.end();
  }

  std::vector<value_type> cEntries;
};
