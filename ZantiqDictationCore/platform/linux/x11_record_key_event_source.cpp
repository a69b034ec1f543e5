#include "platform/linux/x11_record_key_event_source.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/key_map.h"
#include "platform/linux/x11_display.h"

namespace zd {
namespace {

// A lost display must only end the observation, never the process.
Display* openDisplay() { return X11Display::open(); }

constexpr uint64_t kModifierFlags[5] = {KeyMap::shiftFlag, KeyMap::controlFlag, KeyMap::optionFlag,
                                        KeyMap::commandFlag, KeyMap::fnFlag};

int modifierIndex(uint64_t flag) {
    for (int i = 0; i < 5; ++i)
        if (kModifierFlags[i] == flag) return i;
    return -1;
}

}  // namespace

namespace {

void onRecord(XPointer closure, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<X11RecordKeyEventSource*>(closure);
    if (data->category == XRecordFromServer && data->data && data->data_len * 4 >= sizeof(xEvent)) {
        const auto* event = reinterpret_cast<const xEvent*>(data->data);
        const int type = event->u.u.type & 0x7f;
        if (type == KeyPress || type == KeyRelease)
            self->handleRaw(type, event->u.u.detail, event->u.keyButtonPointer.time);
    }
    XRecordFreeData(data);
}

}  // namespace

std::unique_ptr<KeyEventSource> KeyEventSource::makeDefault() {
    return std::make_unique<X11RecordKeyEventSource>();
}

X11RecordKeyEventSource::~X11RecordKeyEventSource() { stop(); }

bool X11RecordKeyEventSource::start(EventHandler onEvent, InvalidationHandler onInvalidated) {
    if (running_) return true;
    stop();  // a source whose connection broke is restarted from scratch
    control_ = openDisplay();
    data_ = openDisplay();
    if (!control_ || !data_) {
        closeDisplays();
        return false;
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) {
        closeDisplays();
        return false;
    }

    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(control_, &minKeycode, &maxKeycode);
    for (int kc = 0; kc < 256; ++kc)
        keysyms_[kc] = (kc >= minKeycode && kc <= maxKeycode)
                           ? static_cast<uint32_t>(XkbKeycodeToKeysym(control_, static_cast<KeyCode>(kc), 0, 0))
                           : 0;

    XRecordRange* range = XRecordAllocRange();
    if (!range) {
        closeDisplays();
        return false;
    }
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context_) {
        closeDisplays();
        return false;
    }
    XSync(control_, False);
    if (!XRecordEnableContextAsync(data_, context_, &onRecord,
                                   reinterpret_cast<XPointer>(this))) {
        XRecordFreeContext(control_, context_);
        context_ = 0;
        closeDisplays();
        return false;
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        XRecordDisableContext(control_, context_);
        XRecordFreeContext(control_, context_);
        context_ = 0;
        closeDisplays();
        return false;
    }

    onEvent_ = std::move(onEvent);
    onInvalidated_ = std::move(onInvalidated);
    down_.reset();
    for (int& held : heldModifiers_) held = 0;
    pendingRelease_ = false;
    broken_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void X11RecordKeyEventSource::stop() {
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
        thread_.join();
    }
    running_ = false;
    if (wake_[0] >= 0) {
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }
    if (context_ && control_) {
        if (!broken_) {
            XRecordDisableContext(control_, context_);
            XRecordFreeContext(control_, context_);
            XSync(control_, False);
        }
        context_ = 0;
    }
    if (broken_) {
        X11Display::abandon(data_);
        X11Display::abandon(control_);
        data_ = control_ = nullptr;
    }
    closeDisplays();
    onEvent_ = nullptr;
    onInvalidated_ = nullptr;
}

void X11RecordKeyEventSource::closeDisplays() {
    X11Display::close(data_);
    X11Display::close(control_);
    data_ = control_ = nullptr;
}

void X11RecordKeyEventSource::run() {
    const int fd = ConnectionNumber(data_);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Replies already read into Xlib's buffer are handled before waiting on the socket.
        XRecordProcessReplies(data_);
        flushPendingRelease();
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            broken_ = true;
            break;
        }
        if (fds[1].revents) break;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            broken_ = true;
            break;
        }
        if (fds[0].revents & POLLIN) {
            char byte;
            const ssize_t peeked = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                broken_ = true;  // the server closed the connection
                break;
            }
        }
    }
    if (broken_) {
        running_ = false;
        if (onInvalidated_) onInvalidated_();
    }
}


void X11RecordKeyEventSource::handleRaw(int type, uint8_t keycode, uint32_t time) {
    if (pendingRelease_) {
        if (type == KeyPress && keycode == pendingKeycode_ && time == pendingTime_) {
            pendingRelease_ = false;  // the server's repeat of a held key
            process(KeyPress, keycode, true);
            return;
        }
        flushPendingRelease();
    }
    const auto code = KeyMap::keyCodeForKeysym(keysyms_[keycode]);
    if (type == KeyRelease && down_[keycode] && !(code && KeyMap::modifierFlagForKeyCode(*code))) {
        pendingRelease_ = true;
        pendingKeycode_ = keycode;
        pendingTime_ = time;
        return;
    }
    process(type, keycode, false);
}

void X11RecordKeyEventSource::flushPendingRelease() {
    if (!pendingRelease_) return;
    pendingRelease_ = false;
    process(KeyRelease, pendingKeycode_, false);
}

uint64_t X11RecordKeyEventSource::currentFlags() const {
    uint64_t flags = 0;
    for (int i = 0; i < 5; ++i)
        if (heldModifiers_[i] > 0) flags |= kModifierFlags[i];
    return flags;
}

void X11RecordKeyEventSource::process(int type, uint8_t keycode, bool forcedRepeat) {
    const bool wasDown = down_[keycode];
    down_[keycode] = (type == KeyPress);
    const auto code = KeyMap::keyCodeForKeysym(keysyms_[keycode]);
    if (!code) return;  // a key without a stored code can match no hotkey

    KeyEvent event;
    event.keyCode = *code;
    if (const uint64_t flag = KeyMap::modifierFlagForKeyCode(*code)) {
        const int index = modifierIndex(flag);
        if (type == KeyPress) {
            if (wasDown) return;  // modifiers do not repeat
            ++heldModifiers_[index];
        } else {
            if (!wasDown) return;
            if (heldModifiers_[index] > 0) --heldModifiers_[index];
        }
        event.type = KeyEvent::flagsChanged;
    } else {
        event.type = type == KeyPress ? KeyEvent::keyDown : KeyEvent::keyUp;
        event.autorepeat = type == KeyPress && (wasDown || forcedRepeat);
    }
    event.flags = currentFlags();
    if (onEvent_) onEvent_(event);
}

}  // namespace zd
