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

    // The part of a window's id that names the client (the connection) that made it: two windows
    // of one program give the same value, windows of two connections never do.
    static unsigned long clientOf(_XDisplay* display, unsigned long window);

    // Makes Xlib safe for connections used from several threads. Called at the start of main,
    // before anything opens a display.
    static void initThreads();
};

// Collects the X errors of one connection's requests while it lives, instead of Xlib's default
// handling (which ends the process). Construct it on the thread that makes the requests, with the
// connection's owner lock held; the destructor waits for the server's answers to everything sent
// so far, so the errors of the requests made under the trap are in.
//
// The error handler is process-wide; there is one of ours, installed (again, if something replaced
// it) by every trap, and it chains every error of a connection that no trap watches to the handler
// it replaced. Traps of different connections on different threads do not disturb each other; a
// trap made while another watches the same connection takes over its errors until it ends.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(_XDisplay* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has answered every request sent so far.
    void sync();
    bool failed() const { return errors_ > 0; }
    // Whether one of the errors was BadAccess (a grab or selection another client holds).
    bool accessDenied() const { return accessDenied_; }
    // The error code of the first error, 0 while there is none.
    int firstError() const { return firstError_; }
    // Forgets the errors so far; the trap keeps watching.
    void clear();

private:
    friend struct X11ErrorTrapAccess;
    _XDisplay* display_;
    X11ErrorTrap* outer_ = nullptr;
    int errors_ = 0;
    int firstError_ = 0;
    bool accessDenied_ = false;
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
