// libFuzzer harness: sway configurations as SwayConfigBindings reads them (variables, blocks,
// continued lines, includes), and sway's IPC answers as the key backend reads them. Any input must
// end in bindings or notes of what was left out, within the configuration's limits, never in a
// crash, an exception or memory without end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/wayland/sway_config_bindings.h"
#include "platform/linux/wayland/sway_ipc.h"
#include "platform/linux/wayland/sway_key_event_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // No folder: relative includes are not followed, so a run does not wander the disk.
    const auto config = zd::SwayConfigBindings::parse(text, "config");
    for (const auto& binding : config.bindings()) (void)config.bindingReplacedBy(binding.combination, binding.mode);
    (void)config.ignored();

    (void)zd::SwayIpc::succeeded(text);
    (void)zd::SwayIpc::commandsSucceeded(text);
    (void)zd::SwayKeyEventSource::eventOf(zd::SwayIpc::bindingEvent, text);
    (void)zd::SwayKeyEventSource::eventOf(zd::SwayIpc::workspaceEvent, text);
    return 0;
}
