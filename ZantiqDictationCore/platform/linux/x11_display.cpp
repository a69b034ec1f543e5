#include "platform/linux/x11_display.h"

#include <QCoreApplication>

#include <X11/Xlib.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

namespace zd {
namespace {

std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::set<Display*>& registry() {
    static auto* displays = new std::set<Display*>;
    return *displays;
}
// The handler ours replaced last: Xlib's default, or Qt's when Qt connected first.
std::atomic<XIOErrorHandler> chainedHandler{nullptr};

int onIOError(Display* display) {
    {
        std::lock_guard lock(registryMutex());
        if (registry().contains(display)) return 0;  // the display's exit handler decides
    }
    const XIOErrorHandler chained = chainedHandler.load();
    return chained ? chained(display) : 0;
}

void ignoreLoss(Display*, void*) {}

// Qt's display plugin sets its own handler while the application object is made; the
// application's start-up routines run after that.
void reinstallAfterQt() { X11Display::installIOErrorPolicy(); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(reinstallAfterQt)

void X11Display::installIOErrorPolicy() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const XIOErrorHandler replaced = XSetIOErrorHandler(&onIOError);
    if (replaced != &onIOError) chainedHandler.store(replaced);
}

Display* X11Display::open(LostHandler onLost, void* data) {
    static std::once_flag once;
    std::call_once(once, [] { installIOErrorPolicy(); });
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    {
        std::lock_guard lock(registryMutex());
        registry().insert(display);
    }
    XSetIOErrorExitHandler(display, onLost ? onLost : &ignoreLoss, data);
    return display;
}

void X11Display::close(Display* display) {
    if (!display) return;
    XCloseDisplay(display);
    std::lock_guard lock(registryMutex());
    registry().erase(display);
}

void X11Display::abandon(Display* display) {
    if (!display) return;
    ::close(ConnectionNumber(display));
    std::lock_guard lock(registryMutex());
    registry().erase(display);
}

X11Connection::~X11Connection() {
    close();
}

Display* X11Connection::get(bool* opened) {
    if (opened) *opened = false;
    if (display_ && lost_) {
        X11Display::abandon(display_);
        display_ = nullptr;
    }
    if (!display_) {
        lost_ = false;
        display_ = X11Display::open([](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, &lost_);
        if (display_ && opened) *opened = true;
    }
    return display_;
}

void X11Connection::close() {
    if (display_ && lost_) X11Display::abandon(display_);
    else X11Display::close(display_);
    display_ = nullptr;
    lost_ = false;
}

}  // namespace zd
