#pragma once
// Sorts items by merging the runs they already form: rising runs as they are,
// falling ones reversed. Sections are numbered in name order, its reverse, or a
// few runs of either (an executable numbers them by address), and numbered names
// come in one run per count of digits (.c9 before .c10), so this is close to one
// linear pass where a sort would compare each item dozens of times.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

namespace runsort {

// A run this many times shorter than the other is merged by a search for each of
// its items rather than by a walk of both.
constexpr size_t kSearchRatio = 16;

// Appends to merged the items of the short run [few, fewEnd) and of the long one
// [many, manyEnd) in order: each item of the short run goes where bound, a search
// of what is left of the long one, puts it.
template <class It, class Items, class Bound>
void mergeBySearch(It few, It fewEnd, It many, It manyEnd, Items &merged, Bound bound) {
  for (; few != fewEnd; ++few) {
    const It to = bound(many, manyEnd, *few);
    merged.insert(merged.end(), many, to);
    merged.push_back(*few);
    many = to;
  }
  merged.insert(merged.end(), many, manyEnd);
}

// Merges the sorted runs [first, middle) and [middle, last), equal items of the
// first run ahead. The items of each run already in their places (the first
// run's below the second's first item, the second's from the first's last item
// on) are found by a search and not touched.
template <class It, class Less>
void mergeRuns(It first, It middle, It last, Less less) {
  if (first == middle || middle == last) return;
  first = std::upper_bound(first, middle, *middle, less);
  if (first == middle) return;
  last = std::lower_bound(middle, last, *(middle - 1), less);
  const auto left = static_cast<size_t>(middle - first);
  const auto right = static_cast<size_t>(last - middle);
  if (left * kSearchRatio >= right && right * kSearchRatio >= left) {
    std::inplace_merge(first, middle, last, less);
    return;
  }
  std::vector<typename std::iterator_traits<It>::value_type> merged;
  merged.reserve(left + right);
  if (left < right)
    mergeBySearch(first, middle, middle, last, merged,
                  [&](It from, It to, const auto &item) { return std::lower_bound(from, to, item, less); });
  else
    mergeBySearch(middle, last, first, middle, merged,
                  [&](It from, It to, const auto &item) { return std::upper_bound(from, to, item, less); });
  std::copy(merged.begin(), merged.end(), first);
}

// The end of the run of items that starts at k, and whether it falls: each item
// of a falling run is below the one before it, no item of a rising one is.
template <class Items, class Less>
size_t runEnd(const Items &items, size_t k, Less &less, bool &falling) {
  const size_t n = items.size();
  size_t end = k + 1;
  falling = end < n && less(items[end], items[k]);
  while (end < n && less(items[end], items[end - 1]) == falling) ++end;
  return end;
}

// Up to this many runs, the two neighbours shortest together are found by a walk
// of them all; past it the walk would cost more than the merges.
constexpr size_t kPickRuns = 64;

}  // namespace runsort

// With more runs than mostRuns the merges would cost more than another sort: false,
// and the items are left in some order of their own. Of a few runs, the two
// neighbouring runs that are shortest together are merged first, so that short
// runs cost little; many are merged in pairs, a round at a time, so that each
// item takes part in a number of merges that grows with the log of the runs.
template <class Items, class Less = std::less<>>
bool sortByRuns(Items &items, Less less = {}, size_t mostRuns = SIZE_MAX) {
  const size_t n = items.size();
  std::vector<size_t> bounds{0};
  for (size_t k = 0; k < n;) {
    if (bounds.size() > mostRuns) return false;
    bool falling = false;
    const size_t end = runsort::runEnd(items, k, less, falling);
    if (falling) std::reverse(items.begin() + k, items.begin() + end);
    bounds.push_back(end);
    k = end;
  }
  auto merge = [&](size_t run) {
    runsort::mergeRuns(items.begin() + bounds[run], items.begin() + bounds[run + 1], items.begin() + bounds[run + 2],
                       less);
  };
  while (bounds.size() > runsort::kPickRuns + 1) {
    std::vector<size_t> merged{0};
    size_t run = 0;
    for (; run + 2 < bounds.size(); run += 2) {
      merge(run);
      merged.push_back(bounds[run + 2]);
    }
    if (run + 1 < bounds.size()) merged.push_back(bounds[run + 1]);
    bounds.swap(merged);
  }
  while (bounds.size() > 2) {
    size_t pair = 0;
    for (size_t r = 1; r + 2 < bounds.size(); ++r)
      if (bounds[r + 2] - bounds[r] < bounds[pair + 2] - bounds[pair]) pair = r;
    merge(pair);
    bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(pair) + 1);
  }
  return true;
}
