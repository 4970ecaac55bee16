/*
 * Measures how far a typed word is from each command's last word and returns the closest path. The
 * distance counts insertions, deletions, replacements and swaps of two neighbouring characters,
 * using a dynamic-programming table that keeps only three rows at a time.
 */
#include "PelmarikCtl/CtlNearestCommand.h"

#include "PelmarikCore/Support/TextFormat.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace pelmarik {

std::size_t ctlEditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table are enough: a swap looks two rows back.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    // Row 0: turning an empty prefix of a into the first j characters of b takes j insertions.
    previous[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      // Example: "ab" to "ba" at i=2, j=2 costs 2 through replacements, but before[0]+1 = 1
      // through a swap.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    // After both swaps, previous holds the finished row and current is reused, each cell being
    // written before it is read. An empty a leaves previous as row 0, so the result is b.size().
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::string ctlNearestCommand(std::string_view word, std::span<const std::string> paths) {
  // Only the typed word is lowercased; the last words of the paths are compared as stored.
  const std::string typed = lowercased(std::string(word));
  std::string nearest;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  for (const std::string& path : paths) {
    const std::size_t blank = path.rfind(' ');
    const std::string_view last =
        blank == std::string::npos ? std::string_view(path) : std::string_view(path).substr(blank + 1);
    const std::size_t distance = ctlEditDistance(typed, last);
    // Strictly less keeps the earlier path on a tie. Example: "stauts" against "status" is one
    // swap.
    if (distance < best) {
      best = distance;
      nearest = path;
    }
  }
  return nearest;
}

}  // namespace pelmarik
