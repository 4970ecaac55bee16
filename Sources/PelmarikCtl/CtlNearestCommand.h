#pragma once
// The command a mistyped word was most likely meant to be, so pelmarikctl can say
// "'stauts' is not a command; the nearest is 'status'" instead of a bare usage error.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace pelmarik {

// Edits (insert, delete, replace, swap of two neighbours) that turn a into b.
std::size_t ctlEditDistance(std::string_view a, std::string_view b);

// The path ("bolt pair") whose last word is nearest to word, compared without case; on a
// tie the earlier path. Empty when paths is empty.
std::string ctlNearestCommand(std::string_view word, std::span<const std::string> paths);

}  // namespace pelmarik
