#include "viewmodels/process_services.h"

#include <atomic>
#include <cassert>

namespace zd {

namespace {
std::atomic<std::shared_ptr<const ProcessServices>> gInstalled;
}

void ProcessServices::install(std::shared_ptr<const ProcessServices> services) { gInstalled.store(std::move(services)); }

const ProcessServices& ProcessServices::installed() {
    // The root keeps what it installed for the whole run: the reference stays valid.
    const auto services = gInstalled.load();
    assert(services && "the program's root installs its services before any window is made");
    return *services;
}

}  // namespace zd
