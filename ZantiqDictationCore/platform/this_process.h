#pragma once

namespace zd {

// This process's id as the desktop names processes (a window's owner, an accessibility peer), for
// the layers above the platform that must tell this program's own windows from others'. Any thread.
int thisProcessId();

}  // namespace zd
