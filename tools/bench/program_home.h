// A home of the program's own for the benchmarks that run the whole program: its configuration
// pointing at a stand-in service, one language preset with the given model, Control-Space as the
// hotkey (a window manager keeps Alt-Space for itself), the virtual microphone, the first run
// done and a signed-in user; the environment (ZD_RESOURCE_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME,
// TMPDIR) pointed at it, so the program started afterwards lives there.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "bench_backends.h"
#include "foundation/hotkey_preset.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/settings_accessors.h"
#include "platform/app_resources.h"
#include "platform/settings.h"
#include "runtime/uuid.h"
#include "service/keychain_service.h"
#include "standin_server.h"

namespace zd::bench {

struct ProgramHome {
    std::filesystem::path home, resources, configHome, dataHome;
    std::unique_ptr<standin::StandinServer> server;  // the stand-in service it is signed in to
};

// Made under the temporary folder as "<name>-<uuid>", with a stand-in service of its own; none,
// having said why, when the service does not start or the tokens cannot be stored.
inline std::optional<ProgramHome> makeProgramHome(const std::string& name, const std::filesystem::path& model) {
    namespace fs = std::filesystem;
    ProgramHome h;
    standin::Options serverOptions;
    serverOptions.quiet = true;
    h.server = std::make_unique<standin::StandinServer>(serverOptions);
    if (h.server->start() <= 0) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        return std::nullopt;
    }
    standin::StandinServer& server = *h.server;
    h.home = fs::temp_directory_path() / (name + "-" + UUID::uuidString());
    h.resources = h.home / "resources";
    h.configHome = h.home / "config";
    h.dataHome = h.home / "data";
    fs::create_directories(h.resources);
    fs::copy_file(fs::path(ZD_SOURCE_DIR) / "ZantiqDictation" / "resources" / "ConfigBase.plist",
                  h.resources / "ConfigBase.plist");
    std::ofstream(h.resources / "ConfigProd.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>api</key><dict><key>base_url</key><string>" << server.baseUrl() << "</string></dict>"
           "<key>logging</key><dict><key>enabled</key><true/></dict></dict></plist>\n";
    setenv("ZD_RESOURCE_DIR", h.resources.c_str(), 1);
    setenv("XDG_CONFIG_HOME", h.configHome.c_str(), 1);
    setenv("XDG_DATA_HOME", h.dataHome.c_str(), 1);
    // The program's temporary files stay in the home, which goes when the run ends.
    fs::create_directories(h.home / "tmp");
    setenv("TMPDIR", (h.home / "tmp").c_str(), 1);

    const fs::path models = h.dataHome / "Zantiq Dictation" / "models";
    fs::create_directories(models);
    fs::copy_file(model, models / model.filename(), fs::copy_options::overwrite_existing);
    auto defaults = std::make_shared<Settings>(h.configHome / AppResources::kApplicationId, AppResources::kApplicationId);
    const ModelPreset preset("BENCH-PRESET", Model("bench", "en", 1, false, model.filename().string(), "00", 1),
                             Language("en", "English"));
    setModelPresets(*defaults, {preset});
    defaults->set(SettingsKeys::selectedModelPresetId, preset.id().c_str());
    setRecordingHotkeyPreset(*defaults, HotkeyPreset(49, 0x40000));  // Control-Space
    setHasCompletedFirstRun(*defaults, true);
    defaults->set(SettingsKeys::useDefaultMic, false);
    const char* microphone = std::getenv("ZD_VMIC_SOURCE");
    defaults->set(SettingsKeys::selectedMicrophoneID, microphone && *microphone ? microphone : "vmic");
    const auto tokens = server.issueTokens("bench@example.com");
    const auto expiry =
        std::chrono::system_clock::now() + std::chrono::seconds(tokens["api_token_expires_in"].get<long>());
    if (!KeychainService(bench::sessionKeychain()).storeTokens(tokens["api_token"].get<std::string>(), expiry,
                                                         tokens["refresh_token"].get<std::string>())) {
        std::fprintf(stderr, "cannot store the tokens in the keychain\n");
        return std::nullopt;
    }
    return h;
}

}  // namespace zd::bench
