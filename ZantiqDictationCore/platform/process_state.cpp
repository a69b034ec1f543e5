#include "platform/process_state.h"

#include <fstream>
#include <string>

namespace zd {

bool processIsStopped(int pid) {
    if (pid <= 0) return false;
    // /proc/PID/stat: "PID (COMM) STATE ...", where COMM may hold spaces and parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'T' || state == 't';
}

}  // namespace zd
