/*
 * Lists, reads and sets PulseAudio sources as audio inputs and reports changes to them. Each query
 * takes the connection's lock, needs a ready context, starts one operation whose callback fills a
 * stack request and signals, and waits for it; no context or a failed wait gives nullopt or false.
 * observeChanges instead subscribes to server events and, on the loop's thread, asks for the
 * server info without waiting, to tell a change of the default input from other news.
 */
#include "platform/linux/audio/pulse_audio_devices.h"

#include <cstring>
#include <stdexcept>

namespace zd {
namespace {

// The built-in test comes first, so a source with form factor internal on a USB bus still counts
// as built-in. No bus at all gives unknown, and an unlisted bus gives other.
AudioInputDevice::Transport transportOf(const pa_proplist* props) {
    const char* formFactor = pa_proplist_gets(props, PA_PROP_DEVICE_FORM_FACTOR);
    const char* bus = pa_proplist_gets(props, PA_PROP_DEVICE_BUS);
    if ((formFactor && std::strcmp(formFactor, "internal") == 0) || (bus && std::strcmp(bus, "pci") == 0))
        return AudioInputDevice::Transport::builtIn;
    if (!bus) return AudioInputDevice::Transport::unknown;
    if (std::strcmp(bus, "usb") == 0) return AudioInputDevice::Transport::usb;
    if (std::strcmp(bus, "bluetooth") == 0) return AudioInputDevice::Transport::bluetooth;
    return AudioInputDevice::Transport::other;
}

struct ServerInfoRequest {
    PulseConnection* connection;
    std::optional<std::string> defaultSource;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* raw) {
    auto* request = static_cast<ServerInfoRequest*>(raw);
    // Stays nullopt when the server names no default source.
    if (info && info->default_source_name) request->defaultSource = info->default_source_name;
    request->connection->signal();
}

}  // namespace

PulseAudioDevices::PulseAudioDevices(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {
    if (!connection_) throw std::invalid_argument("PulseAudioDevices needs a sound server connection");
}

// Falls back to the source name when the description is null or empty, and to an empty string when
// both are null.
std::string PulseAudioDevices::displayName(const char* description, const char* sourceName) {
    const char* text = (description && *description) ? description : (sourceName ? sourceName : "");
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The lead byte's high bits give the sequence length: 0xxxxxxx gives 1, 110xxxxx 2,
        // 1110xxxx 3, 11110xxx 4; a continuation byte or anything higher gives 0 and is invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text is invalid.
        bool valid = len > 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
        if (valid && len > 1) {
            // Reject overlong forms, surrogates and code points above U+10FFFF.
            uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
            const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= minimum[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(text + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped so the next byte may start a valid sequence: the overlong
            // C0 80 gives 0 below 0x80, then 80 alone fails too, so two replacement characters
            // result.
            ++i;
        }
    }
    return out;
}

std::optional<std::vector<AudioInputDevice>> PulseAudioDevices::inputDevices() {
    struct Request {
        PulseConnection* connection;
        std::vector<AudioInputDevice> devices;
    } request{connection_.get(), {}};
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return std::nullopt;
    auto* op = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* raw) {
            auto* r = static_cast<Request*>(raw);
            // A non-zero eol marks the end of the list or an error; only then does the wait end.
            if (eol != 0 || !info) {
                r->connection->signal();
                return;
            }
            AudioInputDevice device;
            device.uid = info->name ? info->name : "";
            device.name = displayName(info->description, info->name);
            device.transport = transportOf(info->proplist);
            device.inputChannels = info->channel_map.channels;
            const char* deviceClass = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS);
            device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX ||
                               (deviceClass && std::strcmp(deviceClass, "monitor") == 0);
            device.isAlive = info->state != PA_SOURCE_INVALID_STATE;
            // Sources without a name are left out, since the name is the identifier.
            if (!device.uid.empty()) r->devices.push_back(std::move(device));
        },
        &request);
    // A failed wait discards whatever was gathered.
    if (!connection_->wait(op, "listing the inputs")) return std::nullopt;
    return request.devices;
}

std::optional<std::string> PulseAudioDevices::defaultInputUID() {
    ServerInfoRequest request{connection_.get(), std::nullopt};
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return std::nullopt;
    if (!connection_->wait(pa_context_get_server_info(context, &onServerInfo, &request), "reading the default input"))
        return std::nullopt;
    return request.defaultSource;
}

bool PulseAudioDevices::setDefaultInput(const std::string& uid) {
    struct Request {
        PulseConnection* connection;
        bool success = false;
    } request{connection_.get()};
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return false;
    auto* op = pa_context_set_default_source(
        context, uid.c_str(),
        [](pa_context*, int success, void* raw) {
            auto* r = static_cast<Request*>(raw);
            r->success = success != 0;
            r->connection->signal();
        },
        &request);
    // True only when the wait completes and the server reports success; the server decides whether
    // the name exists.
    return connection_->wait(op, "setting the default input") && request.success;
}

Cancellable PulseAudioDevices::observeChanges(ChangeHandler handler) {
    // The last default source seen, to tell a change of the default input from other server news.
    struct State {
        ChangeHandler handler;
        std::string defaultSource;
        std::shared_ptr<PulseConnection> connection;
    };
    // The starting default is read here, taking the lock, so the first server event is compared
    // against it; no default reads as an empty string.
    auto state = std::make_shared<State>(State{std::move(handler), defaultInputUID().value_or(""), connection_});
    return connection_->subscribe([state](pa_subscription_event_type_t type, uint32_t) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            // Sources coming and going change the device set; their own property changes do not.
            if (kind != PA_SUBSCRIPTION_EVENT_CHANGE) state->handler(Change::anyProperty);
            return;
        }
        if (facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
        // Every server event reports anyProperty, and a default input change is reported on top of
        // that once the info arrives.
        state->handler(Change::anyProperty);
        // Runs on the loop's thread: ask for the server info without waiting for it.
        std::string error;
        pa_context* context = state->connection->readyContext(&error);
        if (!context) return;
        // A heap copy keeps the state alive until the callback, whose unique_ptr frees it; if the
        // request cannot start, it is freed at once.
        auto* copy = new std::shared_ptr<State>(state);
        auto* op = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* raw) {
                std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(raw));
                auto& s = **holder;
                const std::string now = info && info->default_source_name ? info->default_source_name : "";
                if (now != s.defaultSource) {
                    s.defaultSource = now;
                    s.handler(Change::defaultInput);
                }
            },
            copy);
        if (op) pa_operation_unref(op);
        else delete copy;
    });
}

}  // namespace zd
