/*
 * Answers getpid() as an int, the id callers compare with window owners.
 */
#include "platform/this_process.h"

#include <unistd.h>

namespace zd {

int thisProcessId() { return static_cast<int>(::getpid()); }

}  // namespace zd
