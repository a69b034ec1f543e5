#pragma once

#include <string>

namespace zd::test {

// The sans-serif family this run of the look tests asked for (ZD_LOOK_FONT), empty when it left
// the machine's fonts as they are. Set up before main(); any thread.
std::string lookFontFamily();

// Empty when the application's font is the family asked for (or none was); else what it is
// instead, and where the family comes from. Main thread, with the QApplication made.
std::string lookFontMismatch();

}  // namespace zd::test
