#pragma once

#include <gtest/gtest.h>

#include <utility>

namespace zd::test {

// Runs one row of a table that a loop goes through: its failures carry the row's name, and a
// fatal one (ASSERT_*) ends this row alone, so that every failing row of the table is reported.
// For tables whose rows share a fixture's state in order; independent rows are TEST_P rows.
//   for (const auto& c : cases) test::row(c.name, [&] {
//       ASSERT_TRUE(...);
//   });
template <class Name, class Body>
void row(const Name& name, Body&& body) {
    SCOPED_TRACE(name);
    std::forward<Body>(body)();
}

}  // namespace zd::test
