#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "standin_server.h"

namespace zd::test {

// What the real program needs of an end-to-end test: a home of its own whose bundled
// configuration points at a stand-in service running in the test's process (logs on), with this
// process's environment pointing at the program's configuration and data folders, so that the
// settings and tokens the test writes are the ones the program reads; and the program's end.
struct ProgramHome {
    std::filesystem::path resources, configHome, dataHome, programTmp;
    std::unique_ptr<standin::StandinServer> server;
    pid_t pid = -1;  // the program, while it runs

    // Under `root`; false when the stand-in does not start.
    bool prepareProgramHome(const std::filesystem::path& root) {
        namespace fs = std::filesystem;
        resources = root / "resources";
        configHome = root / "config";
        dataHome = root / "data";
        programTmp = root / "tmp";
        fs::create_directories(resources);
        fs::create_directories(programTmp);
        fs::copy_file(fs::path(ZD_TEST_SOURCE_DIR) / ".." / "ZantiqDictation" / "resources" / "ConfigBase.plist",
                      resources / "ConfigBase.plist");
        standin::Options options;
        options.quiet = true;
        server = std::make_unique<standin::StandinServer>(options);
        if (server->start() <= 0) return false;
        std::ofstream(resources / "ConfigProd.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>api</key><dict><key>base_url</key><string>" << server->baseUrl() << "</string></dict>"
               "<key>logging</key><dict><key>enabled</key><true/></dict></dict></plist>\n";
        setenv("ZD_RESOURCE_DIR", resources.c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        return true;
    }

    // SIGTERM, five seconds to go, then SIGKILL.
    void stopProgram() {
        using namespace std::chrono_literals;
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

}  // namespace zd::test
