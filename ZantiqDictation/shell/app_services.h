#pragma once

#include <memory>

#include "dictation/dictation_road.h"
#include "dictation/hotkey_registry.h"
#include "shell/app_session.h"

namespace zd {

class EventBus;
class Settings;

// What the application delegate and its dictation controller ask of the machine, every one of
// them required: the dictation's road, and {hotkeys, session, settings, bus, owner}. `bus` is the
// one the services announce on. `owner` keeps them all alive for as long as the delegate or work
// it started.
struct AppServices : DictationRoad {
    HotkeyRegistry& hotkeys;
    AppSession& session;
    Settings& settings;
    EventBus& bus;
    std::shared_ptr<const void> owner;
};

}  // namespace zd
