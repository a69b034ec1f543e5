#include "viewmodels/process_services.h"

#include <atomic>

namespace zd {

namespace {
// Never destroyed: the services live until the process ends, beyond main and the statics' end,
// as threads of the desktop's backends and the hotkeys may still call into them then.
auto* gInstalled = new std::atomic<std::shared_ptr<const ProcessServices>>();
}  // namespace

void ProcessServices::install(std::shared_ptr<const ProcessServices> services) { gInstalled->store(std::move(services)); }

const ProcessServices& ProcessServices::installed() {
    static const ProcessServices none;
    // The root keeps what it installed for the whole run: the reference stays valid.
    const auto services = gInstalled->load();
    return services ? *services : none;
}

}  // namespace zd
