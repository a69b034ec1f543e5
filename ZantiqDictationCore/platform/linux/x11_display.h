#pragma once

struct _XDisplay;

namespace zd {

// Xlib connections of ours that survive the loss of the X server: Xlib's default handling of a
// broken connection ends the process, which must not happen to a dictation program whose display
// restarts.
//
// The I/O error handler is process-wide. Ours is installed by the first connection of ours and
// again whenever a Qt application is created (Qt's display plugin replaces it with its own, which
// ends the process, when it connects). It lets our connections' lost-handlers decide and passes
// every other connection (Qt's own) to the handler it replaced.
struct X11Display {
    using LostHandler = void (*)(_XDisplay* display, void* data);

    // XOpenDisplay(nullptr) with survivable I/O errors; `onLost` (optional) runs when the
    // connection breaks. Null when the display cannot be opened.
    static _XDisplay* open(LostHandler onLost = nullptr, void* data = nullptr);
    static void close(_XDisplay* display);
    // For a connection whose server went away: closes its socket without asking Xlib, which can
    // wait for ever on a reply that will not come. The few bytes of Xlib's state are left behind.
    static void abandon(_XDisplay* display);

    // Puts our I/O error handler back on top, chaining to whichever handler it replaces.
    static void installIOErrorPolicy();
};

// One connection of ours, opened when first needed and opened anew after its server went away.
// Not thread-safe: its owner serialises the calls (Xlib notices a loss on the thread that makes a
// request, which is the owner's).
class X11Connection {
public:
    X11Connection() = default;
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;
    ~X11Connection();

    // The open connection, or null when the display cannot be opened. `opened` tells whether this
    // call opened it (a new server may have other extensions).
    _XDisplay* get(bool* opened = nullptr);
    // Whether the server went away since the connection was opened.
    bool lost() const { return lost_; }
    // Closes the connection; the next get() opens another.
    void close();

private:
    _XDisplay* display_ = nullptr;
    bool lost_ = false;
};

}  // namespace zd
