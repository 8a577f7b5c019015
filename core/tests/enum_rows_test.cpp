// The check that a table holds one row per value of its enum, against the
// tables it must refuse. It runs at compile time: a failure fails the build.
#include <array>
#include <cstdint>

#include "tarnwick/enum_rows.hpp"

namespace tarnwick {
namespace {

enum class Probe : std::uint8_t { a, b, c, count_ };

struct ProbeRow {
    Probe value;
    int weight;
};

using ProbeTable = std::array<ProbeRow, value_count<Probe>>;

static_assert(value_count<Probe> == 3);
static_assert(one_row_per_value(ProbeTable{{{Probe::a, 1}, {Probe::b, 2}, {Probe::c, 3}}}));
// The last row left out: the array fills it with a row of value a.
static_assert(!one_row_per_value(ProbeTable{{{Probe::a, 1}, {Probe::b, 2}}}));
// A row left out in the middle.
static_assert(!one_row_per_value(ProbeTable{{{Probe::a, 1}, {Probe::c, 3}}}));
// Rows out of value order.
static_assert(!one_row_per_value(ProbeTable{{{Probe::b, 2}, {Probe::a, 1}, {Probe::c, 3}}}));
// A table sized by hand that is one short, or one long.
static_assert(!one_row_per_value(std::array<ProbeRow, 2>{{{Probe::a, 1}, {Probe::b, 2}}}));
static_assert(!one_row_per_value(std::array<ProbeRow, 4>{
    {{Probe::a, 1}, {Probe::b, 2}, {Probe::c, 3}, {Probe::count_, 4}}}));

} // namespace
} // namespace tarnwick
