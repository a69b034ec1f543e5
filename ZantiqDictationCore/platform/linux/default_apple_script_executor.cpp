/*
 * Answers the five fixed volume texts through a shared PulseConnection. execute() matches the read
 * texts exactly and the set texts by prefix plus a percentage, then hands off to readVolume,
 * readMuted or setVolume. Each of these takes the loop's lock and gets the ready context. It then
 * uses readDefault, which takes the default sink or source name from the server info and then
 * reads that device's volume and mute. setVolume applies one level to all of the device's
 * channels. Unmatched text, a bad percentage or a server failure gives none.
 */
#include "platform/linux/default_apple_script_executor.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zd {
namespace {

constexpr std::string_view kReadOutput = "output volume of (get volume settings)";
constexpr std::string_view kReadInput = "input volume of (get volume settings)";
constexpr std::string_view kReadMuted = "output muted of (get volume settings)";
constexpr std::string_view kSetOutput = "set volume output volume ";
constexpr std::string_view kSetInput = "set volume input volume ";

// A whole number from 0 to 100 written in decimal digits, nothing else.
std::optional<int> parsePercent(std::string_view text) {
    // A text longer than three characters cannot be 0 to 100 in plain digits, so "0100" is
    // rejected without parsing.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a leading minus, so the sign check is what rejects "-0"; trailing text
    // such as "50 " fails the end check.
    if (ec != std::errc() || end != text.data() + text.size() || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    if (value < 0 || value > 100) return std::nullopt;
    return value;
}

// Filled by readDefault's callbacks: `connection` lets them wake the waiter, and `found` tells a
// real entry from an end-of-list call.
struct DeviceInfo {
    PulseConnection* connection;
    std::string name;
    bool found = false;
    pa_cvolume volume{};
    int muted = 0;
};

}  // namespace

DefaultAppleScriptExecutor::DefaultAppleScriptExecutor(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

std::optional<int> DefaultAppleScriptExecutor::execute(const std::string& source) {
    const std::string_view text = source;
    // Reads must match the whole text exactly, with no surrounding spaces.
    if (text == kReadOutput) return readVolume(Device::sink);
    if (text == kReadInput) return readVolume(Device::source);
    if (text == kReadMuted) return readMuted();
    if (text.starts_with(kSetOutput)) {
        // "set volume output volume 40" sets the default sink to 40 %, while "set volume output
        // volume 140" gives none.
        if (auto percent = parsePercent(text.substr(kSetOutput.size()))) return setVolume(Device::sink, *percent);
        return std::nullopt;
    }
    if (text.starts_with(kSetInput)) {
        if (auto percent = parsePercent(text.substr(kSetInput.size()))) return setVolume(Device::source, *percent);
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// With the lock held: the default sink or source with its volume and mute state.
bool readDefault(PulseConnection& connection, pa_context* context, bool sink, DeviceInfo& info) {
    // The direction and the destination travel to the callback together. Both live on this stack
    // frame, which holds because a given-up operation's callback never runs.
    std::pair<bool, DeviceInfo*> request{sink, &info};
    auto* op = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* server, void* raw) {
            auto* r = static_cast<std::pair<bool, DeviceInfo*>*>(raw);
            // A missing server info or default name leaves the name empty, which ends the lookup
            // as a failure.
            const char* name = server ? (r->first ? server->default_sink_name : server->default_source_name) : nullptr;
            if (name) r->second->name = name;
            r->second->connection->signal();
        },
        &request);
    if (!connection.wait(op) || info.name.empty()) return false;
    if (sink) {
        op = pa_context_get_sink_info_by_name(
            context, info.name.c_str(),
            [](pa_context*, const pa_sink_info* i, int eol, void* raw) {
                auto* r = static_cast<DeviceInfo*>(raw);
                // The callback runs once for the device and once more with eol set; only the first
                // call fills the fields, and each call wakes the waiter.
                if (eol == 0 && i) {
                    r->found = true;
                    r->volume = i->volume;
                    r->muted = i->mute;
                }
                r->connection->signal();
            },
            &info);
    } else {
        op = pa_context_get_source_info_by_name(
            context, info.name.c_str(),
            [](pa_context*, const pa_source_info* i, int eol, void* raw) {
                auto* r = static_cast<DeviceInfo*>(raw);
                if (eol == 0 && i) {
                    r->found = true;
                    r->volume = i->volume;
                    r->muted = i->mute;
                }
                r->connection->signal();
            },
            &info);
    }
    return connection.wait(op) && info.found;
}

}  // namespace

std::optional<int> DefaultAppleScriptExecutor::readVolume(Device device) {
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return std::nullopt;
    DeviceInfo info{connection_.get()};
    if (!readDefault(*connection_, context, device == Device::sink, info)) return std::nullopt;
    // Averages the channels and scales by PA_VOLUME_NORM (65536): channels at 32768 and 65536
    // average 49152, which reads as 75. Volumes above normal read above 100, for example 98304
    // reads as 150.
    const double average = static_cast<double>(pa_cvolume_avg(&info.volume));
    return static_cast<int>(std::lround(average * 100.0 / PA_VOLUME_NORM));
}

std::optional<int> DefaultAppleScriptExecutor::readMuted() {
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return std::nullopt;
    DeviceInfo info{connection_.get()};
    // Mute is read from the default sink only.
    if (!readDefault(*connection_, context, true, info)) return std::nullopt;
    return info.muted ? 1 : 0;
}

std::optional<int> DefaultAppleScriptExecutor::setVolume(Device device, int percent) {
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return std::nullopt;
    DeviceInfo info{connection_.get()};
    if (!readDefault(*connection_, context, device == Device::sink, info)) return std::nullopt;
    pa_cvolume volume;
    // Every channel gets the same level and the device's channel count is kept, so any balance
    // between channels is lost; 50 gives round(65536 × 50 / 100) = 32768.
    pa_cvolume_set(&volume, info.volume.channels,
                   static_cast<pa_volume_t>(std::lround(percent * static_cast<double>(PA_VOLUME_NORM) / 100.0)));
    // Lives on the stack, like readDefault's request.
    struct Result {
        PulseConnection* connection;
        bool success = false;
    } result{connection_.get()};
    auto done = [](pa_context*, int success, void* raw) {
        auto* r = static_cast<Result*>(raw);
        r->success = success != 0;
        r->connection->signal();
    };
    pa_operation* op = device == Device::sink
                           ? pa_context_set_sink_volume_by_name(context, info.name.c_str(), &volume, done, &result)
                           : pa_context_set_source_volume_by_name(context, info.name.c_str(), &volume, done, &result);
    // A successful set answers 0.
    if (!connection_->wait(op) || !result.success) return std::nullopt;
    return 0;
}

}  // namespace zd
