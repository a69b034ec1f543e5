#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zd::test {

// A D-Bus service of a test on the session bus: a connection of its own whose objects are served
// on a thread of its own (a GLib main context of its own), so the code under test may call it
// synchronously from the test's thread. Every property of its objects reads as 1 (the
// interfaces' "version") unless a getter says otherwise. Made and destroyed on the test's thread.
class SessionBusService {
public:
    // A method call: sender, object path, interface, method, parameters, invocation. On the
    // service's thread.
    using Handler = std::function<void(const char*, const char*, const char*, const char*, GVariant*,
                                       GDBusMethodInvocation*)>;
    // A property's value: object path, interface, property; a new (floating) value. On the
    // service's thread.
    using PropertyGetter = std::function<GVariant*(const char*, const char*, const char*)>;

    // Serves `interfaces` of the introspection `xml` at `path`, asks for `busName` (not queued)
    // and starts the thread.
    SessionBusService(const char* xml, const std::string& busName, const std::string& path,
                      const std::vector<std::string>& interfaces, Handler handler, PropertyGetter getter = nullptr);
    ~SessionBusService();

    bool ownsName() const { return ownsName_; }
    // One more object, and its removal; on the service's thread (from the handler).
    unsigned serve(const std::string& path, const char* interface);
    void unserve(unsigned registration);
    // Emits a signal (to `destination`, or broadcast when null) and flushes it; any thread.
    void emit(const char* destination, const std::string& path, const char* interface, const char* signal,
              GVariant* parameters);
    // Runs `work` on the service's thread once the current call has been answered.
    void later(std::function<void()> work);
    // Drops the connection and with it the name, as a service that exits.
    void close();

    struct Callbacks {
        Handler handler;
        PropertyGetter getter;
    };

private:
    Callbacks callbacks_;
    GDBusNodeInfo* node_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::vector<unsigned> registrations_;
    bool ownsName_ = false;
};

}  // namespace zd::test
