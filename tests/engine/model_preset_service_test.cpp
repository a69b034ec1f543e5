/*
 * Tests ModelPresetService, which keeps a list of model presets, one per language, and the id of
 * the selected one in a Settings store, and posts modelPresetsDidChange and
 * selectedPresetDidChange on the main queue after writes. The fixture records the names of posted
 * events in order; drainNotifications runs the loop and takes them, so each check sees exactly
 * what one step posted. Later tests cover the sort order and undecodable stored data. The last two
 * tests cover ModelStorage's checks on model file names and on the folder models live in.
 */
#include "engine/model_preset_service.h"
#include "engine/model_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/config_manager.h"
#include "foundation/settings_accessors.h"
#include "runtime/event_bus.h"
#include "runtime/uuid.h"
#include "support/main_loop_fixture.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

Model model(const std::string& file, std::int64_t order = 1) {
    // Only the file name and sort order vary; the other model fields are fixed.
    return Model("Model " + file, "multilingual", 1000, true, file, "abc123", order);
}

class ModelPresetServiceTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        defaults = std::make_shared<Settings>(dir.path(), "presets");
        service = std::make_shared<ModelPresetService>(defaults, bus);
        // Each observer captures its own event name, so the recorded list tells the two events
        // apart.
        for (const auto* event : {&ModelPresetService::modelPresetsDidChange, &ModelPresetService::selectedPresetDidChange}) {
            const std::string name(event->name);
            tokens.push_back(bus->observe(*event, nullptr, [this, name] { posted.push_back(name); }));
        }
    }
    void TearDown() override {
        for (auto& token : tokens) bus->remove(token);
        MainLoopTest::TearDown();
    }
    // Notifications arrive on the main queue only: none before the loop runs.
    std::vector<std::string> drainNotifications() {
        loop->runUntilIdle();
        // exchange hands back the collected names and leaves posted empty for the next step.
        return std::exchange(posted, {});
    }
    std::vector<std::string> languageIds(const std::vector<ModelPreset>& presets) {
        std::vector<std::string> ids;
        for (auto& p : presets) ids.push_back(p.language().id());
        return ids;
    }

    test::TempDir dir;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<Settings> defaults;
    std::shared_ptr<ModelPresetService> service;
    std::vector<EventBus::Token> tokens;
    std::vector<std::string> posted;
    const std::string changed{ModelPresetService::modelPresetsDidChange.name};
    const std::string selected{ModelPresetService::selectedPresetDidChange.name};
};

TEST_F(ModelPresetServiceTest, EmptyStore) {
    EXPECT_TRUE(service->getModelPresets().empty());
    EXPECT_TRUE(service->getSortedModelPresets().empty());
    EXPECT_EQ(service->getSelectedModelPreset(), std::nullopt);
    EXPECT_EQ(service->getSelectedModelPresetId(), std::nullopt);
}

TEST_F(ModelPresetServiceTest, AddingLanguagesSelectsOnlyTheFirst) {
    // The first preset in an empty store is also selected, so it posts a list change and then a
    // selection change.
    const ModelPreset english = service->addModelPreset(model("a.bin"), Language("en", "English"));
    EXPECT_TRUE(UUID::isValid(english.id()));
    EXPECT_TRUE(posted.empty()) << "posted on the main queue, not in place";
    EXPECT_EQ(drainNotifications(), (std::vector<std::string>{changed, selected}));
    EXPECT_EQ(service->getSelectedModelPresetId(), english.id());
    ASSERT_TRUE(service->getSelectedModelPreset());
    EXPECT_EQ(service->getSelectedModelPreset()->language().id(), "en");

    const ModelPreset french = service->addModelPreset(model("b.bin"), Language("fr", "French"));
    EXPECT_NE(french.id(), english.id());
    // A second language is appended and posts only a list change; the selection stays on the
    // first.
    EXPECT_EQ(drainNotifications(), (std::vector<std::string>{changed}));
    EXPECT_EQ(languageIds(service->getModelPresets()), (std::vector<std::string>{"en", "fr"}));
    EXPECT_EQ(service->getSelectedModelPresetId(), english.id());

    // The same language again: replaced in place, id kept, selection untouched.
    const ModelPreset english2 = service->addModelPreset(model("c.bin"), Language("en", "English (US)"));
    // Adding a language already present keeps its id and position while replacing its model and
    // language name.
    EXPECT_EQ(english2.id(), english.id());
    EXPECT_EQ(drainNotifications(), (std::vector<std::string>{changed}));
    const auto presets = service->getModelPresets();
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].id(), english.id());
    EXPECT_EQ(presets[0].model().file(), "c.bin");
    EXPECT_EQ(presets[0].language().name(), "English (US)");
}

TEST_F(ModelPresetServiceTest, ReplacingTheOnlyPresetSelectsItAgain) {
    const ModelPreset first = service->addModelPreset(model("a.bin"), Language("en", "English"));
    service->clearSelectedModelPreset();
    drainNotifications();
    EXPECT_EQ(service->getSelectedModelPresetId(), std::nullopt);

    // With the selection cleared and one preset stored, replacing that preset selects it again, so
    // both events post.
    const ModelPreset again = service->addModelPreset(model("b.bin"), Language("en", "English"));
    EXPECT_EQ(again.id(), first.id());
    EXPECT_EQ(drainNotifications(), (std::vector<std::string>{changed, selected}));
    EXPECT_EQ(service->getSelectedModelPresetId(), first.id());
}

TEST_F(ModelPresetServiceTest, WritesAreSeenByLaterReadsAndAlwaysAnnounced) {
    const ModelPreset en = service->addModelPreset(model("a.bin"), Language("en", "English"));
    const ModelPreset de = service->addModelPreset(model("b.bin"), Language("de", "German"));
    drainNotifications();

    service->setSelectedModelPreset(de);
    EXPECT_EQ(service->getSelectedModelPresetId(), de.id());
    service->setSelectedModelPreset(de);  // the same value is announced too
    EXPECT_EQ(drainNotifications(), (std::vector<std::string>{selected, selected}));

    // A list without the selected preset leaves the id; it then names nothing.
    service->updateModelPresets({en});
    // Only the list event posts even though the selected preset is gone.
    EXPECT_EQ(drainNotifications(), (std::vector<std::string>{changed}));
    EXPECT_EQ(service->getSelectedModelPresetId(), de.id());
    EXPECT_EQ(service->getSelectedModelPreset(), std::nullopt);

    service->clearSelectedModelPreset();
    EXPECT_EQ(drainNotifications(), (std::vector<std::string>{selected}));
    // Clearing removes the key rather than storing an empty id.
    EXPECT_FALSE(defaults->contains("selectedModelPresetId"));
}

TEST_F(ModelPresetServiceTest, SortedByModelOrderThenCanonicalName) {
    const std::string composed = "\xC3\x89we";     // "Éwe", one code point for É
    const std::string decomposed = "E\xCC\x81we";  // "E" + combining acute: the same name
    // Traced: order 0 holds 5, 6 and 7, whose names are equal once composed, so they stay as
    // stored; order 1 gives English (3), then Zulu (4) before zulu (2); order 2 puts French (1)
    // last.
    service->updateModelPresets({
        ModelPreset("1", model("a", 2), Language("fr", "French")),
        ModelPreset("2", model("b", 1), Language("zz", "zulu")),
        ModelPreset("3", model("c", 1), Language("en", "English")),
        ModelPreset("4", model("d", 1), Language("Zu", "Zulu")),
        ModelPreset("5", model("e", 0), Language("e1", decomposed)),
        ModelPreset("6", model("f", 0), Language("e2", composed)),
        ModelPreset("7", model("g", 0), Language("e3", decomposed)),
    });
    std::vector<std::string> ids;
    for (auto& p : service->getSortedModelPresets()) ids.push_back(p.id());
    // Equal order and (canonically) equal name keep their stored order; upper case sorts first.
    EXPECT_EQ(ids, (std::vector<std::string>{"5", "6", "7", "3", "4", "2", "1"}));
    EXPECT_EQ(languageIds(service->getModelPresets()).front(), "fr") << "the stored order stays as it was";
}

TEST_F(ModelPresetServiceTest, UndecodableStoredPresetsAreReplacedByTheNextAdd) {
    // Bytes that are not JSON read as an empty list, and the next add writes a fresh one-preset
    // list instead of failing.
    defaults->set("modelPresets", Settings::Data{'n', 'o', 't', ' ', 'j', 's', 'o', 'n'});
    EXPECT_TRUE(service->getModelPresets().empty());
    const ModelPreset added = service->addModelPreset(model("a.bin"), Language("en", "English"));
    ASSERT_EQ(service->getModelPresets().size(), 1u);
    EXPECT_EQ(service->getSelectedModelPresetId(), added.id());
    // modelPresets reads the list straight from the store, so this checks what the add wrote.
    EXPECT_EQ(modelPresets(*defaults).size(), 1u);
}

// ---------------------------------------------------------------------------------------------

TEST(ModelStorageTest, OnlyAPlainFileNameBecomesAPath) {
    const std::filesystem::path models = "/home/u/.local/share/Zantiq Dictation/models";
    struct Case {
        std::string name;
        bool valid;
    };
    // Names that start with dots pass; empty, ".", "..", names holding a slash, and one with an
    // embedded NUL fail. The length 3 keeps the NUL, which a plain literal would end at.
    const Case cases[] = {
        {"ggml-base.bin", true}, {"model with spaces.bin", true}, {".hidden", true}, {"..bin", true},
        {"", false},  {".", false}, {"..", false}, {"../x.bin", false}, {"a/b.bin", false},
        {"/etc/passwd", false}, {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda lets ASSERT_EQ end only this case, since a fatal assertion returns from the
        // function it sits in.
        [&] {
            EXPECT_EQ(ModelStorage::isValidFileName(c.name), c.valid) << c.name;
            auto path = ModelStorage::modelPath(models, c.name);
            ASSERT_EQ(path.has_value(), c.valid) << c.name;
            if (c.valid) {
                // A valid name lands directly inside the models folder.
                EXPECT_EQ(path->parent_path(), models);
            } else {
                // An invalid name yields invalidFileName carrying the name as given.
                EXPECT_EQ(path.error(), ModelStorageError(ModelStorageError::invalidFileName, c.name));
            }
        }();
    }
    // The overload taking a model checks its file name even with a null first argument, and the
    // user message quotes the name as given.
    auto bad = ModelStorage::modelPath(nullptr, model("../../.bashrc"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().userMessage(), "Invalid model file name: ../../.bashrc");
}

TEST(ModelStorageTest, ModelsLiveInTheNamedApplicationFolder) {
    const std::filesystem::path support = "/data";
    ConfigManager config;
    // With the default config or none, the folder is the default application folder followed by
    // models.
    EXPECT_EQ(ModelStorage::modelsDirectory(support, &config), support / "Zantiq Dictation" / "models");
    EXPECT_EQ(ModelStorage::modelsDirectory(support, nullptr), support / "Zantiq Dictation" / "models");
    config.set("name", ConfigValue("Other"));
    EXPECT_EQ(ModelStorage::modelsDirectory(support, &config), support / "Other" / "models");
    config.set("name", ConfigValue("../escape"));
    // A name that would climb out of the support folder is ignored and the default folder is used.
    EXPECT_EQ(ModelStorage::modelsDirectory(support, &config), support / "Zantiq Dictation" / "models");
}

}  // namespace
}  // namespace zd
