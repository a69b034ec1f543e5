#pragma once

namespace zd {

// Starts the program again with the OpenMP wait policy it wants when the environment sets none.
// Call first thing in main(), before any thread exists; returns when nothing had to change.
void applyThreadTeamPolicy(char** argv);

}  // namespace zd
