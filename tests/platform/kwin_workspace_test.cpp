// The KWin workspace's question on a bus of the test's own, with a stand-in for KWin's scripting
// service that runs the script by sending a report, and another program of the session that
// sends one first.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/wayland/kwin_workspace.h"
#include "support/background_process.h"
#include "support/main_loop.h"
#include "support/session_backends.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zd {
namespace {

using namespace std::chrono_literals;


// Opens a private connection to the bus at `address` as a message-bus client, so it gets a unique
// name of its own; returns null on failure, and the caller owns the reference.
GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Interface 0 is the scripting service exported at /Scripting and interface 1 the loaded script's
// run method exported at /0; serve() registers them by that order.
const char* const kScriptingXml =
    "<node><interface name='org.kde.kwin.Scripting'>"
    "<method name='loadScript'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='i' direction='out'/></method>"
    "<method name='unloadScript'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
    "</interface><interface name='org.kde.kwin.Script'><method name='run'/></interface></node>";

// KWin's scripting service as far as the workspace uses it: loadScript keeps the file's name, and
// running the script first lets `impostor` send its report, then sends the real one from KWin's
// own connection, each to the bus name the script names. Runs on a thread of its own.
class ScriptingStandIn {
public:
    // Blocks until the service thread has registered its objects and asked for the name, so
    // owned() already holds the outcome when the constructor returns.
    ScriptingStandIn(std::string address, std::string real, std::string impostor)
        : address_(std::move(address)), real_(std::move(real)), impostor_(std::move(impostor)) {
        thread_ = std::thread([this] { serve(); });
        test::waitUntil([this] { return ready_.load(); });
    }
    // Quitting the loop lets serve() finish its cleanup, which joins any reporter and closes the
    // connection; the join waits for all of that.
    ~ScriptingStandIn() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    bool owned() const { return owned_; }
    // What the other program was told when it sent its report.
    std::string impostorAnswer() {
        std::lock_guard lock(mutex_);
        return impostorAnswer_;
    }

private:
    // A main context of the thread's own, pushed as its default, makes the method calls registered
    // below dispatch on this thread's loop and not on the test's.
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = connect(address_);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kScriptingXml, nullptr);
        // Static because the vtable must outlive the registrations; one handler serves all three
        // methods and tells them apart by name.
        static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
        if (bus && node) {
            g_dbus_connection_register_object(bus, "/Scripting", node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_connection_register_object(bus, "/0", node->interfaces[1], &vtable, this, nullptr, nullptr);
            // Flag 4 refuses to queue for the name, and a reply of 1 means primary owner, so
            // owned_ becomes true only when no other connection already held org.kde.KWin.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.kde.KWin", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint outcome = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &outcome);
                g_variant_unref(reply);
            }
            owned_ = outcome == 1;
        }
        bus_ = bus;
        // ready_ is stored after bus_ and owned_, and the constructor polls this atomic, so both
        // are visible to other threads once it returns.
        ready_ = true;
        g_main_loop_run(loop_);
        // The reporter sends on bus_, so it is joined before that connection is closed.
        if (reporter_.joinable()) reporter_.join();
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<ScriptingStandIn*>(data);
        const std::string name = method;
        if (name == "loadScript") {
            const gchar* file = nullptr;
            const gchar* scriptName = nullptr;
            g_variant_get(parameters, "(&s&s)", &file, &scriptName);
            // Only the path is kept; a later run reads the file to find where to report.
            self->script_ = file;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 0));
        } else if (name == "unloadScript") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
        } else {
            // The script's text names the bus name to report to, as `callDBus('<name>', ...`.
            std::ifstream in(self->script_);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            const auto at = text.find("callDBus('");
            // at + 10 skips the ten characters of `callDBus('`; for callDBus('org.x.Y', ... the
            // name is org.x.Y, ending at the next quote. With no match the name is empty.
            const std::string to = at == std::string::npos
                                       ? std::string()
                                       : text.substr(at + 10, text.find('\'', at + 10) - (at + 10));
            // The run call is answered first and the reports go out on another thread, so the
            // caller's run call completes before any report reaches it.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // Only one reporter runs at a time; a second run waits for the first to finish.
            if (self->reporter_.joinable()) self->reporter_.join();
            self->reporter_ = std::thread([self, to] { self->report(to); });
        }
    }

    // The other program's report first, answered before KWin's is sent.
    void report(const std::string& to) {
        // Report is called synchronously on the named bus name, and the outcome becomes text:
        // "accepted" on success, otherwise the error's message.
        auto send = [&](GDBusConnection* from, const std::string& text) -> std::string {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(from, to.c_str(), "/com/zantiqdictation/ActiveWindow",
                                                          "com.zantiqdictation.ActiveWindow", "Report",
                                                          g_variant_new("(s)", text.c_str()), nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (reply) g_variant_unref(reply);
            std::string answer = error ? error->message : "accepted";
            if (error) g_error_free(error);
            return answer;
        };
        // A fresh connection gives the impostor a sender other than the one owning org.kde.KWin;
        // its answer is stored under the mutex because impostorAnswer() reads it from the test
        // thread.
        if (GDBusConnection* other = connect(address_)) {
            const std::string answer = send(other, impostor_);
            {
                std::lock_guard lock(mutex_);
                impostorAnswer_ = answer;
            }
            g_dbus_connection_close_sync(other, nullptr, nullptr);
            g_object_unref(other);
        }
        // The real report is sent only after the impostor's call has returned, so the workspace
        // always sees the impostor's report first.
        send(bus_, real_);
    }

    std::string address_, real_, impostor_;
    std::thread thread_, reporter_;
    std::atomic<bool> ready_ = false;
    bool owned_ = false;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::string script_;
    std::mutex mutex_;
    std::string impostorAnswer_;
};

TEST(KWinWorkspaceTest, TakesTheActiveWindowOnlyFromKWin) {
    test::TempDir dir;
    const std::string address = "unix:path=" + (dir.path() / "bus").string();
    // A bus daemon of the test's own on a socket in the temporary directory; the wait is for that
    // socket to exist before anything connects.
    test::BackgroundProcess daemon({"dbus-daemon", "--session", "--nofork", "--address=" + address});
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(dir.path() / "bus"); }));

    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    {
        // The real report places the output at x 1280, 1280 by 800; the impostor's differs in each
        // checked field, so the expectations show whose report was taken.
        ScriptingStandIn kwin(address,
                              R"({"pid":4242,"windowClass":"mousepad","windowInstance":"mousepad",)"
                              R"("output":{"x":1280,"y":0,"width":1280,"height":800}})",
                              R"({"pid":1,"windowClass":"other","windowInstance":"other",)"
                              R"("output":{"x":0,"y":0,"width":640,"height":480}})");
        ASSERT_TRUE(kwin.owned());
        KWinWorkspace workspace(test::backendLog());
        const auto output = workspace.focusedOutputFrame();
        ASSERT_TRUE(output.has_value()) << "KWin's own report was not taken";
        EXPECT_EQ(output->x, 1280);
        EXPECT_EQ(output->width, 1280);
        EXPECT_EQ(output->height, 800);
        // The impostor's report came first; an answer other than "accepted" shows it was refused,
        // not just overtaken.
        EXPECT_NE(kwin.impostorAnswer(), "accepted");

        // The main thread never waits for KWin: it gets KWin's last answer, none before the first.
        auto loop = test::ManualMainLoop::install();
        KWinWorkspace onMain(test::backendLog());
        // With the manual loop installed, the first call returns at once with nothing; the polling
        // below shows later calls return the answer gathered meanwhile.
        EXPECT_FALSE(onMain.focusedOutputFrame().has_value());
        std::optional<ScreenFrame> later;
        EXPECT_TRUE(test::waitUntil([&] { return (later = onMain.focusedOutputFrame()).has_value(); }));
        if (later) {
            EXPECT_EQ(later->x, 1280);
        }
        loop->uninstall();
    }
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace zd
