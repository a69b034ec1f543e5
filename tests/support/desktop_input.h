#pragma once

#include <string>
#include <vector>

namespace zd::test {

// Runs a shell command and returns what it printed, without trailing spaces and line breaks.
std::string run(const std::string& command);

// Presses a chord on the test display with XTEST: the keys (X keysyms) down in order, then up in
// reverse order.
void pressKeys(const std::vector<unsigned long>& keysyms);

}  // namespace zd::test
