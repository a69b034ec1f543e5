#include "platform/linux/x11_display.h"

#include <X11/Xlib.h>

#include <unistd.h>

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
XIOErrorHandler previousHandler = nullptr;

int onIOError(Display* display) {
    {
        std::lock_guard lock(registryMutex());
        if (registry().contains(display)) return 0;  // the display's exit handler decides
    }
    return previousHandler ? previousHandler(display) : 0;
}

void ignoreLoss(Display*, void*) {}

}  // namespace

Display* X11Display::open(LostHandler onLost, void* data) {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = XSetIOErrorHandler(&onIOError); });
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

}  // namespace zd

namespace zd {

void X11Display::abandon(Display* display) {
    if (!display) return;
    ::close(ConnectionNumber(display));
    std::lock_guard lock(registryMutex());
    registry().erase(display);
}

}  // namespace zd
