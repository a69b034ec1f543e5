#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/linux/x11/x11_display.h"
#include "platform/window_activation.h"

namespace zd {

namespace {

// An unmapped window of our own: the source of property events and client messages.
Window makeHelperWindow(Display* display) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    return XCreateWindow(display, DefaultRootWindow(display), -100, -100, 1, 1, 0, CopyFromParent, InputOnly,
                         CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
}

// The server stamps every property change with its time: append nothing to a property of our
// own window and read the stamp from the event.
Time currentTime(Display* display, Window window) {
    const Atom atom = XInternAtom(display, "_ZD_TIMESTAMP", False);
    unsigned char nothing = 0;
    XChangeProperty(display, window, atom, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    XWindowEvent(display, window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

// The same, waiting no longer than `limit` for the server's event: 0 when it did not come.
Time currentTime(Display* display, Window window, std::chrono::milliseconds limit) {
    const Atom atom = XInternAtom(display, "_ZD_TIMESTAMP", False);
    unsigned char nothing = 0;
    XChangeProperty(display, window, atom, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XFlush(display);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    XEvent event;
    while (!XCheckWindowEvent(display, window, PropertyChangeMask, &event)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 0;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return 0;
        if (ready > 0 && (readable.revents & (POLLERR | POLLHUP | POLLNVAL))) return 0;
        if (ready > 0) XEventsQueued(display, QueuedAfterReading);
    }
    return event.xproperty.time;
}

// A start that only hands its request over must end within seconds whatever the display does.
constexpr std::chrono::milliseconds kServerTimeLimit{1000};

}  // namespace

std::uint32_t WindowActivation::serverTime() {
    Display* display = X11Display::open();
    if (!display) return 0;
    const Window helper = makeHelperWindow(display);
    const Time time = currentTime(display, helper, kServerTimeLimit);
    XDestroyWindow(display, helper);
    X11Display::close(display);
    return static_cast<std::uint32_t>(time);
}

std::uint32_t WindowActivation::timeOfStartupId(std::string_view startupId) {
    const auto at = startupId.rfind("_TIME");
    if (at == std::string_view::npos) return 0;
    const std::string_view digits = startupId.substr(at + 5);
    std::uint32_t time = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (ec != std::errc() || end == digits.data()) return 0;
    return time;
}

bool WindowActivation::activate(std::uint64_t window, std::uint32_t time) {
    Display* display = X11Display::open();
    if (!display) return false;
    if (time == 0) {
        const Window helper = makeHelperWindow(display);
        time = static_cast<std::uint32_t>(currentTime(display, helper));
        XDestroyWindow(display, helper);
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: on the user's behalf, as a pager or task bar asks
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = 0;  // the requester has no active window of its own
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    X11Display::close(display);
    return true;
}

void WindowActivation::completeStartup(std::string_view startupId) {
    if (startupId.empty()) return;
    Display* display = X11Display::open();
    if (!display) return;
    // The startup-notification message "remove: ID=<id>", its value quoted, in pieces of 20
    // bytes: the first of type _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, the last
    // ending with the terminating zero.
    std::string message = "remove: ID=\"";
    for (const char c : startupId) {
        if (c == '"' || c == '\\') message += '\\';
        message += c;
    }
    message += '"';
    message += '\0';
    const Window helper = makeHelperWindow(display);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    for (std::size_t offset = 0; offset < message.size(); offset += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = helper;
        event.xclient.message_type = offset == 0 ? begin : more;
        event.xclient.format = 8;
        const std::size_t n = std::min<std::size_t>(20, message.size() - offset);
        std::memcpy(event.xclient.data.b, message.data() + offset, n);
        XSendEvent(display, DefaultRootWindow(display), False, PropertyChangeMask, &event);
    }
    XSync(display, False);
    XDestroyWindow(display, helper);
    X11Display::close(display);
}

}  // namespace zd
