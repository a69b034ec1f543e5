/*
 * Tests the JSON records through JSONCoding. Decoding is strict: a required member that is
 * missing, null or of the wrong JSON type gives a DecodingError, while unknown members are
 * ignored. On encoding, absent optional members are left out and members come in a fixed order.
 * Request bodies write the device authorization flat, next to the other members. Enumerations map
 * to case-sensitive raw values, User and Model take their identity from rules rather than from the
 * input, and TranscriptionResult counts words itself.
 */
#include <gtest/gtest.h>

#include "foundation/api_token_request.h"
#include "foundation/auth_token.h"
#include "foundation/completion_mode.h"
#include "foundation/completion_request.h"
#include "foundation/feedback_type.h"
#include "foundation/hotkey_preset.h"
#include "foundation/json_coding.h"
#include "foundation/language.h"
#include "foundation/microphone_device.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/oauth_exchange_request.h"
#include "foundation/preferences_tab.h"
#include "foundation/transcription_result.h"
#include "foundation/user.h"
#include "runtime/uuid.h"

namespace zd {
namespace {

// Collects member names in the order the Json object iterates them, so comparing with an array
// checks both the set of keys and their order.
Json keysOf(const Json& object) {
    Json keys = Json::array();
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The appUUID, RAM, CPU and device model values here are read back in the round-trip test below.
DeviceAuthRequest sampleDeviceAuth() {
    return DeviceAuthRequest("A1B2", DeviceInformation("Standard PC", "AMD EPYC", "24 GB"));
}

// A valid model without download_url. Tests insert extra members just before its closing brace.
const char* kModelJSON = R"({"name":"base","language_support":"multi","size":148,"is_quantized":false,
    "file":"ggml-base.bin","hash":"abc","order":2})";

// Every record rejects the same kinds of bad input: each case is (record, JSON text).
struct BadInput {
    // Each row pairs a label for failure messages with a type-specific decoder and JSON text that
    // must be rejected.
    const char* what;
    std::function<std::optional<Error>(const std::string&)> decode;
    std::string json;
};

// The error of decoding `text` as T, none when it decodes.
template <class T>
std::function<std::optional<Error>(const std::string&)> decoder() {
    // Wrapping decode<T> in a closure lets rows of different record types share one vector. It
    // yields no value on success and the error on failure.
    return [](const std::string& text) -> std::optional<Error> {
        auto result = JSONCoding::decode<T>(text);
        if (result) return std::nullopt;
        return result.error();
    };
}

TEST(RecordsTest, MalformedInputFailsWithADecodingError) {
    // The rows show that integers must be JSON integers (not text such as "3600" or the real
    // 3600.5). Booleans must be true or false, not 0 or "true". keyCode must lie between 0 and
    // 65535, so -1 and 70000 fail. Enumeration text must match exactly in snake case, and the
    // device fields must sit at the top level. A bad nested model makes the whole preset fail.
    const std::vector<BadInput> cases = {
        {"token expiry as text", decoder<AuthToken>(), R"({"api_token":"a","api_token_expires_in":"3600","refresh_token":"r"})"},
        {"token expiry as real", decoder<AuthToken>(), R"({"api_token":"a","api_token_expires_in":3600.5,"refresh_token":"r"})"},
        {"token missing refresh", decoder<AuthToken>(), R"({"api_token":"a","api_token_expires_in":1})"},
        {"token null member", decoder<AuthToken>(), R"({"api_token":null,"api_token_expires_in":1,"refresh_token":"r"})"},
        {"user without email", decoder<User>(), R"({"first_name":"Ada"})"},
        {"user first name number", decoder<User>(), R"({"email":"a@b","first_name":5})"},
        {"user not an object", decoder<User>(), R"(["a@b"])"},
        {"truncated text", decoder<User>(), R"({"email":"a@)"},
        {"model quantized as 0", decoder<Model>(), R"({"name":"b","language_support":"m","size":1,"is_quantized":0,"file":"f","hash":"h","order":1})"},
        {"model size real", decoder<Model>(), R"({"name":"b","language_support":"m","size":1.5,"is_quantized":true,"file":"f","hash":"h","order":1})"},
        {"model order text", decoder<Model>(), R"({"name":"b","language_support":"m","size":1,"is_quantized":true,"file":"f","hash":"h","order":"1"})"},
        {"model url number", decoder<Model>(), R"({"name":"b","language_support":"m","size":1,"is_quantized":true,"file":"f","hash":"h","order":1,"download_url":3})"},
        {"language missing name", decoder<Language>(), R"({"id":"en"})"},
        {"hotkey without modifiers", decoder<HotkeyPreset>(), R"({"keyCode":49})"},
        {"hotkey negative code", decoder<HotkeyPreset>(), R"({"keyCode":-1,"modifiers":0})"},
        {"hotkey code above 16 bits", decoder<HotkeyPreset>(), R"({"keyCode":70000,"modifiers":0})"},
        {"mode camel case", decoder<CompletionMode>(), R"("processCommand")"},
        {"mode number", decoder<CompletionMode>(), R"(1)"},
        {"exchange unknown provider", decoder<OAuthExchangeRequest>(),
         R"({"provider":"Apple","code":"c","app_uuid":"u","device_information":{"device_model":"m","cpu_model":"c","ram":"1 GB"}})"},
        {"exchange nested auth", decoder<OAuthExchangeRequest>(),
         R"({"provider":"apple","code":"c","device_auth":{"app_uuid":"u"}})"},
        {"refresh missing ram", decoder<ApiTokenRequest>(),
         R"({"refresh_token":"r","app_uuid":"u","device_information":{"device_model":"m","cpu_model":"c"}})"},
        {"microphone flag as text", decoder<MicrophoneDevice>(), R"({"id":"x","name":"n","isInternalMicrophone":"true"})"},
        {"preset with bad model", decoder<ModelPreset>(), R"({"id":"1","model":{"name":"b"},"language":{"id":"en","name":"English"}})"},
    };
    // Decoding must not merely fail but fail with a DecodingError, not some other error kind.
    for (const auto& c : cases) {
        auto error = c.decode(c.json);
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_TRUE(error->is<DecodingError>()) << c.what;
    }
}

TEST(RecordsTest, AuthTokenReadsAndIgnoresExtraMembers) {
    auto token = JSONCoding::decode<AuthToken>(
        R"({"api_token":"tok","api_token_expires_in":3600,"refresh_token":"ref","extra":[1,2]})");
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->apiToken(), "tok");
    EXPECT_EQ(token->apiTokenExpiresIn(), 3600);
    EXPECT_EQ(token->refreshToken(), "ref");
    // The extra member is dropped on encoding, and the three known members are written in a fixed
    // order.
    EXPECT_EQ(*JSONCoding::encode(*token), R"({"api_token":"tok","api_token_expires_in":3600,"refresh_token":"ref"})");
}

TEST(RecordsTest, UserOptionalNamesAndFreshIdentity) {
    // A null first_name reads as absent, and the "id" in the input is ignored.
    auto onlyEmail = JSONCoding::decode<User>(R"({"email":"a@b.c","first_name":null,"id":"from-server"})");
    ASSERT_TRUE(onlyEmail.has_value());
    EXPECT_FALSE(onlyEmail->firstName().has_value());
    EXPECT_FALSE(onlyEmail->lastName().has_value());
    // Each decoded User gets a new 36-character UUID instead of the id from the input.
    EXPECT_NE(onlyEmail->id(), "from-server");
    EXPECT_TRUE(UUID::isValid(onlyEmail->id()));
    EXPECT_EQ(onlyEmail->id().size(), 36u);
    // Absent names and the id are both left out when encoding, so only email is written.
    EXPECT_EQ(*JSONCoding::encode(*onlyEmail), R"({"email":"a@b.c"})");

    const std::string full = R"({"last_name":"Lovelace","first_name":"Ada","email":"a@b.c"})";
    auto first = JSONCoding::decode<User>(full);
    auto second = JSONCoding::decode<User>(full);
    ASSERT_TRUE(first && second);
    // Decoding the same text twice gives two different identities.
    EXPECT_NE(first->id(), second->id());
    // The output order is email, first_name, last_name, whatever order the input used.
    EXPECT_EQ(*JSONCoding::encode(*first), R"({"email":"a@b.c","first_name":"Ada","last_name":"Lovelace"})");
}

TEST(RecordsTest, RequestBodiesWriteDeviceAuthFlatAndReadBack) {
    OAuthExchangeRequest exchange(OAuthProvider::google, "id-token", sampleDeviceAuth());
    Json written = exchange.toJSON();
    // app_uuid and device_information sit at the top level beside provider and code, with no
    // device_auth wrapper. That is why the nested form in the bad-input table is rejected.
    EXPECT_EQ(keysOf(written), Json({"provider", "code", "app_uuid", "device_information"}));
    EXPECT_EQ(written["provider"], "google");
    EXPECT_EQ(keysOf(written["device_information"]), Json({"device_model", "cpu_model", "ram"}));

    // The flat layout decodes back into the same nested DeviceAuthRequest.
    auto exchangeBack = JSONCoding::decodeValue<OAuthExchangeRequest>(written);
    ASSERT_TRUE(exchangeBack.has_value());
    EXPECT_EQ(exchangeBack->provider(), OAuthProvider::google);
    EXPECT_EQ(exchangeBack->code(), "id-token");
    EXPECT_EQ(exchangeBack->deviceAuth().appUUID(), "A1B2");
    EXPECT_EQ(exchangeBack->deviceAuth().deviceInformation().ram(), "24 GB");

    ApiTokenRequest refresh("refresh", sampleDeviceAuth());
    Json refreshJSON = refresh.toJSON();
    EXPECT_EQ(keysOf(refreshJSON), Json({"refresh_token", "app_uuid", "device_information"}));
    auto refreshBack = JSONCoding::decodeValue<ApiTokenRequest>(refreshJSON);
    ASSERT_TRUE(refreshBack.has_value());
    EXPECT_EQ(refreshBack->refreshToken(), "refresh");
    EXPECT_EQ(refreshBack->deviceAuth().deviceInformation().cpuModel(), "AMD EPYC");
    EXPECT_EQ(refreshBack->deviceAuth().deviceInformation().deviceModel(), "Standard PC");
}

TEST(RecordsTest, EnumerationsRawValues) {
    // Raw values are case-sensitive: "apple" maps, "Apple" does not.
    EXPECT_EQ(OAuthProvider::fromRawValue("apple"), OAuthProvider::apple);
    EXPECT_FALSE(OAuthProvider::fromRawValue("Apple").has_value());
    EXPECT_EQ(CompletionMode::fromRawValue("process_command"), CompletionMode::processCommand);
    EXPECT_EQ(JSONCoding::decode<CompletionMode>(R"("process_selected_text")").value(), CompletionMode::processSelectedText);
    EXPECT_EQ(*JSONCoding::encode(CompletionMode(CompletionMode::improve)), R"("improve")");
    ASSERT_EQ(FeedbackType::allCases().size(), 2u);
    EXPECT_EQ(FeedbackType::allCases()[0], FeedbackType::issue);
    EXPECT_EQ(FeedbackType(FeedbackType::suggestion).rawValue(), "suggestion");
    EXPECT_FALSE(FeedbackType::fromRawValue("bug").has_value());

    // PreferencesTab raw values 0 to 3 round-trip exactly.
    for (long long raw : {0LL, 1LL, 2LL, 3LL}) EXPECT_EQ(PreferencesTab::fromRawValue(raw)->rawValue(), raw);
    // Raw values outside 0 to 3, negative or higher, give no tab.
    for (long long raw : {-1LL, 4LL, 7LL}) EXPECT_FALSE(PreferencesTab::fromRawValue(raw).has_value()) << raw;
    EXPECT_EQ(PreferencesTab::fromRawValue(2), PreferencesTab::sound);
}

TEST(RecordsTest, ModelOptionalDownloadAddressAndIdentity) {
    // An absent download_url and an explicit null both decode to no value, and encoding leaves the
    // member out.
    for (const std::string extra : {"", R"(,"download_url":null)"}) {
        std::string text = kModelJSON;
        // rfind('}') finds the object's closing brace, so the extra member is added as the last
        // member.
        text.insert(text.rfind('}'), extra);
        auto model = JSONCoding::decode<Model>(text);
        ASSERT_TRUE(model.has_value()) << text;
        EXPECT_FALSE(model->downloadUrl().has_value());
        // The model's id is its file name.
        EXPECT_EQ(model->id(), "ggml-base.bin");
        EXPECT_EQ(keysOf(model->toJSON()),
                  Json({"name", "language_support", "size", "is_quantized", "file", "hash", "order"}));
    }
    Model withURL("tiny", "en", 1, true, "ggml-base.bin", "h", 1, "http://x/m.bin");
    EXPECT_EQ(withURL.toJSON()["download_url"], "http://x/m.bin");
    // Models that differ in name, size and URL share an id when their file is the same.
    EXPECT_EQ(withURL.id(), JSONCoding::decode<Model>(kModelJSON)->id());
}

TEST(RecordsTest, CompletionRequestLeavesAbsentMembersOut) {
    // Absent optional members are left out at every level, including inside context.
    CompletionRequest bare("improve", std::nullopt, std::nullopt,
                           CompletionRequest::Context(std::nullopt, std::nullopt, std::nullopt, "Editor"), std::nullopt);
    EXPECT_EQ(*JSONCoding::encode(bare), R"({"mode":"improve","context":{"application_name":"Editor"}})");

    CompletionRequest full("process_command", "write a mail", "be brief",
                           CompletionRequest::Context("before", "after", "en", "Mail"),
                           UsageData(3, 2.5, 0.75, "base"));
    EXPECT_EQ(*JSONCoding::encode(full),
              R"({"mode":"process_command","input_text":"write a mail","instructions":"be brief",)"
              R"("context":{"text_before_cursor":"before","text_after_cursor":"after","language_code":"en","application_name":"Mail"},)"
              R"("usage_data":{"words_transcribed":3,"audio_duration":2.5,"transcription_duration":0.75,"asr_model":"base"}})");
}

TEST(RecordsTest, EncodingInvalidUTF8FailsInsteadOfThrowing) {
    // A name ending in the byte 0xFF is not valid UTF-8, so encoding must fail.
    Language broken("en", std::string("Eng\xff", 4));
    auto text = JSONCoding::encode(broken);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().is<EncodingError>());
}

TEST(RecordsTest, PresetHotkeyAndMicrophoneRoundTrips) {
    ModelPreset preset("P-1", *JSONCoding::decode<Model>(kModelJSON), Language("de", "German"));
    Json json = preset.toJSON();
    EXPECT_EQ(keysOf(json), Json({"id", "model", "language"}));
    EXPECT_TRUE(json["model"].contains("language_support"));
    EXPECT_EQ(keysOf(json["language"]), Json({"id", "name"}));
    auto back = JSONCoding::decodeValue<ModelPreset>(json);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->id(), "P-1");
    EXPECT_EQ(back->model().toJSON(), preset.model().toJSON());
    EXPECT_EQ(back->language().name(), "German");

    // The unknown "label" member is ignored.
    auto hotkey = JSONCoding::decode<HotkeyPreset>(R"({"keyCode":49,"modifiers":524288,"label":"x"})");
    ASSERT_TRUE(hotkey.has_value());
    // The decoded hotkey equals one built from just keyCode and modifiers.
    EXPECT_EQ(*hotkey, HotkeyPreset(49, 0x80000));
    EXPECT_EQ(*JSONCoding::encode(HotkeyPreset(63, 0)), R"({"keyCode":63,"modifiers":0})");

    // Devices with the same id but different names are unequal, so the name takes part in
    // equality.
    EXPECT_NE(MicrophoneDevice("usb", "Mic A", false), MicrophoneDevice("usb", "Mic B", false));
    EXPECT_EQ(*JSONCoding::encode(DeviceInformation("m", "c", "16 GB")), R"({"device_model":"m","cpu_model":"c","ram":"16 GB"})");
}

// Only the plain space U+0020 separates words, and runs of spaces or spaces at either end yield no
// empty words.
TEST(RecordsTest, WordCountSplitsOnlyAtLoneSpaces) {
    struct Case {
        std::string text;
        std::int64_t words;
    };
    // A tab, a newline or a no-break space does not split, so "two\nthree" is one word. A space
    // followed by a combining accent does not split either.
    const std::vector<Case> cases = {
        {"", 0},
        {"   ", 0},
        {" one  two ", 2},
        {"word", 1},
        {"tab\tjoined", 1},
        {"one two\nthree four", 3},
        {"no\u00a0break", 1},
        {"a \u0301b", 1},         // the space carries a combining acute accent
        {"gr\u00fc\u00dfe aus K\u00f6ln", 3},
    };
    // Built in code, the result counts words from the text it is given.
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptionResult(c.text, "base", 1.0, 2.0).wordsTranscribed(), c.words) << c.text;
    }
    // Decoded from JSON, the stored words_transcribed value of 7 is kept rather than recounted
    // from "one two" (which would give 2).
    auto stored = JSONCoding::decode<TranscriptionResult>(
        R"({"transcription":"one two","asr_model":"base","transcription_duration":1,"audio_duration":2.5,"words_transcribed":7})");
    ASSERT_TRUE(stored.has_value());
    // The stored count of 7 is kept even though the text has two words.
    EXPECT_EQ(stored->wordsTranscribed(), 7);
    EXPECT_DOUBLE_EQ(stored->transcriptionDuration(), 1.0);
}

}  // namespace
}  // namespace zd
