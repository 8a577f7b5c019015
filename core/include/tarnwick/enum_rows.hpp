// Tables with one row per value of an enum. Such an enum ends with the
// enumerator `count_`, which is no value but the number of values before it:
// a table sized by it and checked by one_row_per_value fails to build when a
// value is added without its row.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

namespace tarnwick {

template <typename E>
inline constexpr std::size_t value_count = static_cast<std::size_t>(E::count_);

// A row for every value, row i holding value i: the lookups index by the value.
template <typename Row, std::size_t N>
constexpr bool one_row_per_value(const std::array<Row, N> &rows) {
    using E = std::remove_cv_t<decltype(Row::value)>;
    if (N != value_count<E>) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(rows[i].value) != i) {
            return false;
        }
    }
    return true;
}

} // namespace tarnwick
