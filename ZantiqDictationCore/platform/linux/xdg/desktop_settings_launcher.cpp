#include "platform/linux/xdg/desktop_settings_launcher.h"

#include <glib.h>

namespace zd {

bool DesktopSettingsLauncher::open(std::initializer_list<std::vector<std::string>> candidates) {
    for (const auto& command : candidates) {
        if (command.empty()) continue;
        gchar* program = g_find_program_in_path(command.front().c_str());
        if (!program) continue;
        std::vector<gchar*> argv;
        argv.push_back(program);
        for (std::size_t i = 1; i < command.size(); ++i) argv.push_back(const_cast<gchar*>(command[i].c_str()));
        argv.push_back(nullptr);
        const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                               nullptr, nullptr);
        g_free(program);
        if (started) return true;
    }
    return false;
}

}  // namespace zd
