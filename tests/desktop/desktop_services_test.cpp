// Each desktop service scripts/ci-services starts, proven to be really there by using it the way
// the Linux backends do.
#include "support/desktop_input.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/text_target_process.h"
#include "support/wait.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>
#include <libsecret/secret.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zd::test {
namespace {

using namespace std::chrono_literals;


// ---- X11: a key posted with XTEST is seen by a RECORD context ----

struct RecordSeen {
    // The unmapped key code the test posts. It stays 0 until the search finds one, and the
    // callback matches each recorded event against it.
    int keycode = 0;
    // These flags are set by onRecorded while XRecordProcessReplies runs, and read by the wait
    // loops between those calls.
    std::atomic<bool> press{false};
    std::atomic<bool> release{false};
    // Set when the server's end-of-data reply arrives after the context is disabled. The teardown
    // waits for it before closing the data connection.
    std::atomic<bool> ended{false};
};

// The RECORD callback reads each server-sent record as a raw core event. The first byte is the
// event type, with the top bit masked off because that bit marks an event sent with SendEvent. The
// second byte is the key code. It flags a press or release of the chosen key.
void onRecorded(XPointer closure, XRecordInterceptData* data) {
    auto* seen = reinterpret_cast<RecordSeen*>(closure);
    if (data->category == XRecordFromServer && data->data) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data->data);
        const int type = bytes[0] & 0x7f;
        const int code = bytes[1];
        if (code == seen->keycode && type == KeyPress) seen->press = true;
        if (code == seen->keycode && type == KeyRelease) seen->release = true;
    }
    if (data->category == XRecordEndOfData) seen->ended = true;
    // Every record handed to the callback is freed here, whichever category it has, including the
    // end-of-data one.
    XRecordFreeData(data);
}

// Control requests and the fake keys go over `control`. The enabled recording ties up `dataConn`,
// which only carries the recorded data. RECORD needs the two connections kept apart.
TEST(DesktopServices, XtestKeyIsSeenByRecord) {
    ZD_REQUIRE_SERVICE(hasDisplay(), "an X server (DISPLAY)");
    Display* control = XOpenDisplay(nullptr);
    Display* dataConn = XOpenDisplay(nullptr);
    ASSERT_TRUE(control && dataConn);
    int major, minor, event, error;
    ASSERT_TRUE(XRecordQueryVersion(control, &major, &minor));
    ASSERT_TRUE(XTestQueryExtension(control, &event, &error, &major, &minor));

    RecordSeen seen;
    // A key code the keymap leaves unmapped: no application reacts to it, so a test running in
    // parallel on the same display is not disturbed. RECORD reports it all the same.
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(control, &minCode, &maxCode);
    // Searches down from the highest code and stops at the first one without a keysym. A non-zero
    // seen.keycode ends the loop, and 0 is never a valid X key code (the minimum is at least 8).
    for (int code = maxCode; code >= minCode && seen.keycode == 0; --code) {
        if (XkbKeycodeToKeysym(control, static_cast<KeyCode>(code), 0, 0) == NoSymbol) seen.keycode = code;
    }
    ASSERT_NE(seen.keycode, 0) << "every key code is mapped";
    // One range covering the core device events from KeyPress through KeyRelease, which is exactly
    // those two types.
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    ASSERT_NE(context, 0u);
    // Makes sure the server has created the context before the other connection enables it.
    XSync(control, False);
    ASSERT_TRUE(XRecordEnableContextAsync(dataConn, context, onRecorded, reinterpret_cast<XPointer>(&seen)));

    XTestFakeKeyEvent(control, seen.keycode, True, CurrentTime);
    XTestFakeKeyEvent(control, seen.keycode, False, CurrentTime);
    // Flushes both fake events to the server before the wait starts, so the recording can report
    // them.
    XSync(control, False);

    // The last lambda runs between checks. It waits up to 50 ms for data on the data connection,
    // then lets XRecordProcessReplies dispatch whatever arrived to onRecorded on this thread.
    test::waitUntil([&] { return seen.press && seen.release; }, 5s, [&] {
        pollfd p{ConnectionNumber(dataConn), POLLIN, 0};
        ::poll(&p, 1, 50);
        XRecordProcessReplies(dataConn);
    });
    EXPECT_TRUE(seen.press);
    EXPECT_TRUE(seen.release);

    // The data connection holds the recording until the server's end-of-data reply is read;
    // closing it before would wait forever.
    XRecordDisableContext(control, context);
    XSync(control, False);
    const auto endBy = std::chrono::steady_clock::now() + 5s;
    // The same pump as above, bounded by its own 5 s deadline, runs until the end-of-data reply
    // has been dispatched.
    while (!seen.ended && std::chrono::steady_clock::now() < endBy) {
        pollfd p{ConnectionNumber(dataConn), POLLIN, 0};
        ::poll(&p, 1, 50);
        XRecordProcessReplies(dataConn);
    }
    ASSERT_TRUE(seen.ended);
    // The context and the range are freed only after the recording has ended, and the data
    // connection is closed before the control one.
    XRecordFreeContext(control, context);
    XFree(range);
    XCloseDisplay(dataConn);
    XCloseDisplay(control);
}

// ---- Secret Service: a secret stored with libsecret is read back ----

TEST(DesktopServices, SecretIsStoredAndReadBack) {
    ZD_REQUIRE_SERVICE(hasSecretService(), "a Secret Service (org.freedesktop.secrets)");
    // The schema's attribute list ends with an entry whose name is null.
    static const SecretSchema schema = {
        "com.zantiqdictation.test.Desktop", SECRET_SCHEMA_NONE,
        {{"case", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    // The process id in the attribute keeps parallel runs from finding or clearing each other's
    // item.
    const std::string key = "secret-" + std::to_string(::getpid());
    GError* error = nullptr;
    // A password with non-ASCII letters and a newline shows that the value comes back byte for
    // byte.
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "zd test", "pässwörd\n1", nullptr,
                                           &error, "case", key.c_str(), nullptr))
        << (error ? error->message : "");
    gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "case", key.c_str(), nullptr);
    ASSERT_NE(found, nullptr) << (error ? error->message : "not found");
    EXPECT_STREQ(found, "pässwörd\n1");
    secret_password_free(found);
    EXPECT_TRUE(secret_password_clear_sync(&schema, nullptr, &error, "case", key.c_str(), nullptr));
    // After the clear, a lookup of the same attribute finds nothing and returns null, and no call
    // has set an error.
    EXPECT_EQ(secret_password_lookup_sync(&schema, nullptr, &error, "case", key.c_str(), nullptr), nullptr);
    EXPECT_EQ(error, nullptr);
}

// ---- PulseAudio: the virtual microphones ----

struct Source {
    std::string name, description, formFactor, bus;
};

// Collects every PulseAudio source with its name, description, form factor and bus. It uses a
// throwaway main loop and context and asks for the list once the context is READY. The result is
// empty if the connection cannot be made or fails or ends before READY.
std::vector<Source> listSources() {
    std::vector<Source> out;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "zd-desktop-test");
    bool done = false;
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        while (!done) {
            // Blocks for at least one event. A negative result means the loop quit or failed, and
            // the attempt ends with what was collected.
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
            const auto state = pa_context_get_state(ctx);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
            if (state != PA_CONTEXT_READY) continue;
            // `collect` lives only for this pass, and the loop below keeps the operation running
            // only while it exists.
            struct Collect {
                std::vector<Source>* out;
                bool* done;
            } collect{&out, &done};
            pa_operation* op = pa_context_get_source_info_list(
                ctx,
                [](pa_context*, const pa_source_info* info, int eol, void* user) {
                    auto* c = static_cast<Collect*>(user);
                    if (eol) {
                        *c->done = true;
                        return;
                    }
                    auto prop = [&](const char* key) {
                        const char* v = pa_proplist_gets(info->proplist, key);
                        // A property the source lacks is stored as an empty string, so it fails
                        // the equality checks instead of crashing.
                        return std::string(v ? v : "");
                    };
                    c->out->push_back({info->name, info->description ? info->description : "",
                                       prop(PA_PROP_DEVICE_FORM_FACTOR), prop(PA_PROP_DEVICE_BUS)});
                },
                &collect);
            while (!done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_mainloop_iterate(loop, 1, nullptr);
            pa_operation_unref(op);
            // Set even when the operation stopped without its end marker, so the outer loop never
            // asks for the list twice.
            done = true;
        }
    }
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return out;
}

const char* envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both fall back.
    return v && *v ? v : fallback;
}

// Opens a record stream of 16 kHz mono signed 16-bit little-endian samples on `source`. On failure
// it returns null and stores PulseAudio's message in `error`.
pa_simple* openRecorder(const char* source, std::string& error) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_buffer_attr attr{};
    // The all-ones value leaves the buffer's maximum length to the server.
    attr.maxlength = static_cast<uint32_t>(-1);
    // 16000 samples per second times 2 bytes is 32000 bytes per second, and a fiftieth of that is
    // 640 bytes, or 20 ms.
    attr.fragsize = 16000 * 2 / 50;  // 20 ms
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "zd-desktop-test", PA_STREAM_RECORD, source, "test", &spec, nullptr, &attr, &err);
    if (!s) error = pa_strerror(err);
    return s;
}

TEST(DesktopServices, VirtualMicrophoneIsListedAndHearsWhatIsPlayedIntoIt) {
    ZD_REQUIRE_SERVICE(hasPulse(), "a PulseAudio server");
    const std::string vmic = envOr("ZD_VMIC_SOURCE", "vmic");
    const std::string feed = envOr("ZD_VMIC_FEED_SINK", "vmic_feed");

    const auto sources = listSources();
    const auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.name == vmic; });
    ASSERT_NE(it, sources.end()) << "no source named " << vmic;
    EXPECT_EQ(it->description, "CI Virtual Mic");
    EXPECT_EQ(it->formFactor, "internal");
    EXPECT_EQ(it->bus, "pci");

    TempDir dir;
    const auto wav = dir / "speech.wav";
    // espeak-ng writes the spoken phrase to a WAV file in the temporary folder.
    const std::string speak = "espeak-ng -w '" + wav.string() + "' 'testing the virtual microphone'";
    ASSERT_EQ(std::system(speak.c_str()), 0);

    std::string error;
    // The recorder opens before playback starts, so the start of the speech is not missed.
    pa_simple* rec = openRecorder(vmic.c_str(), error);
    ASSERT_NE(rec, nullptr) << error;
    // The trailing `&` runs paplay in the background, so system returns at once and the reads
    // below happen while it plays.
    const std::string play = "paplay --device='" + feed + "' '" + wav.string() + "' &";
    ASSERT_EQ(std::system(play.c_str()), 0);

    int peak = 0;
    // 1600 samples, which is 100 ms at 16 kHz. Forty reads stop after 4 s, or earlier once the
    // peak reaches 2000.
    std::vector<int16_t> chunk(16000 / 10);
    for (int i = 0; i < 40 && peak < 2000; ++i) {  // up to 4 s
        ASSERT_EQ(pa_simple_read(rec, chunk.data(), chunk.size() * sizeof(int16_t), nullptr), 0);
        for (int16_t v : chunk) peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    pa_simple_free(rec);
    EXPECT_GE(peak, 2000) << "the virtual microphone stayed silent";
}

TEST(DesktopServices, PipeMicrophoneDeliversTheWrittenSamplesExactly) {
    ZD_REQUIRE_SERVICE(hasPulse() && std::getenv("ZD_PIPE_MIC_FIFO"), "a PulseAudio server with the pipe microphone");
    std::string error;
    pa_simple* rec = openRecorder("pipemic", error);
    ASSERT_NE(rec, nullptr) << error;

    std::vector<int16_t> pattern(4000);
    // The unsigned subtraction wraps, and the conversion to int16_t brings it back. For i = 1, 37
    // - 10000 gives -9963. Values cover -10000 to 9999.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    // Written twice: the read below then never waits for data that will not come, even if the
    // source dropped some; with no writer the pipe source delivers nothing at all.
    const int fifo = ::open(std::getenv("ZD_PIPE_MIC_FIFO"), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    for (int copy = 0; copy < 2; ++copy) {
        // Each copy is 4000 samples times 2 bytes, or 8000 bytes, written in one call that must
        // take all of them.
        ASSERT_EQ(::write(fifo, pattern.data(), pattern.size() * 2), static_cast<ssize_t>(pattern.size() * 2));
    }
    ::close(fifo);

    std::vector<int16_t> got(pattern.size());
    // Blocks until the full 8000 bytes of one copy have arrived, and these must equal the first
    // copy.
    ASSERT_EQ(pa_simple_read(rec, got.data(), got.size() * 2, nullptr), 0);
    pa_simple_free(rec);
    EXPECT_EQ(got, pattern) << "the samples written to the FIFO did not come out first and unchanged";
}

// ---- AT-SPI: another process's Qt text field is read over the accessibility bus ----

AtspiAccessible* findTextField(AtspiAccessible* node, int depth) {
    // A depth-first search returns the first node whose role is an entry, text or password text,
    // at most 12 levels below the start. The match comes back with an added reference for the
    // caller to release. Each child fetched here is released whether or not it matched.
    if (!node || depth > 12) return nullptr;
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT) {
        return static_cast<AtspiAccessible*>(g_object_ref(node));
    }
    const int n = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiAccessible* found = findTextField(child, depth + 1);
        if (child) g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

// The text field of the application with process id `pid`, or null.
AtspiAccessible* textFieldOf(pid_t pid) {
    // Walks the desktop's applications until one whose process id equals `pid` yields a text
    // field. Every application fetched and the desktop itself are released again.
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* result = nullptr;
    const int n = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < n && !result; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) result = findTextField(app, 0);
        if (app) g_object_unref(app);
    }
    g_object_unref(desktop);
    return result;
}

struct AtspiCase {
    const char* name;
    std::vector<std::string> args;
    std::string text;
    // The caret offset expected from atspi_text_get_caret_offset.
    int caret;  // as the accessibility bus reports it
};

class AtspiReadsQtText : public ::testing::TestWithParam<AtspiCase> {};

TEST_P(AtspiReadsQtText, InAnotherProcess) {
    ZD_REQUIRE_SERVICE(hasDisplay() && hasAtspi(), "an X server and the AT-SPI bus");
    const auto& c = GetParam();
    TextTargetProcess target(c.args);
    ASSERT_TRUE(target.waitUntilReady());
    // atspi_init returns 1 when it already ran in this process, as it does for the second
    // parameter, so both 0 and 1 pass.
    ASSERT_EQ(atspi_init() <= 1, true);

    AtspiAccessible* field = nullptr;
    // The predicate assigns `field`, so after the wait it holds the last attempt's result, or null
    // on timeout.
    EXPECT_TRUE(test::waitUntil([&] { return (field = textFieldOf(target.pid())) != nullptr; }, 10s))
        << "the text target never appeared on the accessibility bus";
    if (field) {
        AtspiText* text = atspi_accessible_get_text_iface(field);
        ASSERT_NE(text, nullptr);
        // An end offset of -1 asks for the text from offset 0 to its end.
        gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
        EXPECT_EQ(std::string(content ? content : ""), c.text);
        g_free(content);
        EXPECT_EQ(atspi_text_get_caret_offset(text, nullptr), c.caret);
        g_object_unref(text);
        g_object_unref(field);
    }
    // The text finish() reports must still be the starting text, so reading over the bus left the
    // field unchanged.
    EXPECT_EQ(target.finish(), c.text);
}

// Each case's name becomes its test name through the last lambda.
INSTANTIATE_TEST_SUITE_P(
    DesktopServices, AtspiReadsQtText,
    ::testing::Values(AtspiCase{"LineEdit", {"--text", "Hello AT-SPI", "--caret", "5"}, "Hello AT-SPI", 5},
                      AtspiCase{"TextEditBeyondTheBmp",
                                {"--widget", "text", "--text", "a\xF0\x9F\x98\x80 b\nsecond", "--caret", "4"},
                                // Qt 6.4 reports the caret in UTF-16 units (GTK counts code points):
                                // after "a", the emoji's surrogate pair and the space it is 4, not 3.
                                "a\xF0\x9F\x98\x80 b\nsecond", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The text target tells its field while it runs, several lines and all, and counts a key that
// types over a selection the same character it replaced as an edit.
TEST(TextTarget, TellsItsFieldWhileItRuns) {
    ZD_REQUIRE_SERVICE(hasDisplay(), "an X server");
    for (const char* widget : {"line", "text"}) {
        SCOPED_TRACE(widget);
        // The multi-line widget gets a line break between the characters, and the single-line one
        // gets a space.
        const std::string start = widget == std::string("text") ? "x\n\xF0\x9F\x98\x80" : "x \xF0\x9F\x98\x80";
        TextTargetProcess target({"--widget", widget, "--text", start, "--select", "0:1"});
        ASSERT_TRUE(target.waitUntilReady());
        const auto before = target.field();
        ASSERT_TRUE(before);
        EXPECT_EQ(before->text, start);
        EXPECT_EQ(before->edits, 0);
        // Typing x over the selected first character, itself an x, leaves the text as it was. Only
        // the edit count shows that the key arrived.
        pressKeys({XK_x});
        EXPECT_TRUE(target.waitForField([](const auto& field) { return field.edits > 0; }, 10s));
        const auto after = target.field();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->text, start);
        EXPECT_EQ(target.finish(), start);
    }
}

}  // namespace
}  // namespace zd::test
