#pragma once
// Raw-string lookup shared by every string-valued enumeration of the system.
// Each enumeration header specialises fromRaw for its own type; matching is exact
// and case-sensitive, and an unknown string gives nullopt.

#include <optional>
#include <string_view>

namespace pelmarik {

template <class E>
std::optional<E> fromRaw(std::string_view raw);

}  // namespace pelmarik
