// zd-text-target: one window with one text field, for tests that type, paste or read text in
// "another application".
//
//   zd-text-target [--widget line|text|password] [--text TEXT] [--caret N] [--select START:END]
//                  [--title TITLE] [--name APPLICATION-NAME]
//
// Offsets count UTF-16 code units. Once the window is shown and its field has the focus, the
// program prints "ready" and a newline. On SIGUSR1 it prints the field's text as it is then:
// "text EDITS BYTES", a newline and the text's BYTES bytes of UTF-8, where EDITS counts the changes
// made to the field since it was shown (a paste that puts back the text it replaced counts too).
// When it ends (SIGTERM, SIGINT, SIGHUP or closing the window) it prints the field's final text,
// exactly and without a newline, and exits with 0. A crash prints the program's stack on standard
// error (the test's) before it ends as it would have.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <execinfo.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// What the signal asks for, handled on the main thread: the field's text, or the end.
constexpr char kReport = 'r', kQuit = 'q';

void onSignal(int signal) {
    const char byte = signal == SIGUSR1 ? kReport : kQuit;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// A crash inside Qt (its accessibility bridge serving a backlog of questions after SIGCONT, say)
// is otherwise only "signal 11" to the test. Sanitizer builds report crashes themselves.
#ifndef ZD_SANITIZER_BUILD
void onCrash(int signal) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}
#endif

void printStackOnCrash() {
#ifndef ZD_SANITIZER_BUILD
    void* warm[1];
    ::backtrace(warm, 1);  // loads the unwinder now, not inside the handler
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, onCrash);
#endif
}

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr, "zd-text-target: %s\n"
                         "usage: zd-text-target [--widget line|text|password] [--text TEXT] [--caret N]\n"
                         "                      [--select START:END] [--title TITLE] [--name NAME]\n", problem);
    std::exit(2);
}

int offset(const char* value) {
    char* end = nullptr;
    const long v = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || v < 0) usage("offsets are whole numbers from 0");
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    QString widget = "line", text, title = "zd-text-target", name = "zd-text-target";
    int caret = -1, selStart = -1, selEnd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--widget") widget = QString::fromUtf8(value());
        else if (a == "--text") text = QString::fromUtf8(value());
        else if (a == "--caret") caret = offset(value());
        else if (a == "--select") {
            const std::string range = value();
            const auto colon = range.find(':');
            if (colon == std::string::npos) usage("--select takes START:END");
            selStart = offset(range.substr(0, colon).c_str());
            selEnd = offset(range.substr(colon + 1).c_str());
        } else if (a == "--title") title = QString::fromUtf8(value());
        else if (a == "--name") name = QString::fromUtf8(value());
        else usage(("unknown option " + a).c_str());
    }
    if (widget != "line" && widget != "text" && widget != "password") usage("--widget is line, text or password");
    if (selStart > text.size() || selEnd > text.size() || caret > text.size()) usage("offset past the end of the text");

    printStackOnCrash();
    QApplication app(argc, argv);
    QApplication::setApplicationName(name);

    QWidget window;
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    QLineEdit* line = nullptr;
    QTextEdit* edit = nullptr;
    if (widget == "text") {
        edit = new QTextEdit(&window);
        edit->setAcceptRichText(true);  // so pasted HTML arrives as HTML
        edit->setPlainText(text);
        QTextCursor cursor = edit->textCursor();
        if (selStart >= 0) {
            cursor.setPosition(selStart);
            cursor.setPosition(selEnd, QTextCursor::KeepAnchor);
        } else {
            cursor.setPosition(caret >= 0 ? caret : static_cast<int>(text.size()));
        }
        edit->setTextCursor(cursor);
        layout->addWidget(edit);
    } else {
        line = new QLineEdit(&window);
        if (widget == "password") line->setEchoMode(QLineEdit::Password);
        line->setText(text);
        if (selStart >= 0) line->setSelection(selStart, selEnd - selStart);
        else if (caret >= 0) line->setCursorPosition(caret);
        layout->addWidget(line);
    }
    QWidget* field = edit ? static_cast<QWidget*>(edit) : line;
    auto fieldText = [&] { return edit ? edit->toPlainText() : line->text(); };

    int edits = 0;
    if (edit) QObject::connect(edit, &QTextEdit::textChanged, &app, [&] { ++edits; });
    else QObject::connect(line, &QLineEdit::textChanged, &app, [&] { ++edits; });

    if (::pipe(signalPipe) != 0) return 1;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) std::signal(s, onSignal);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1 || byte == kQuit) {
            QApplication::quit();
            return;
        }
        const QByteArray now = fieldText().toUtf8();
        std::printf("text %d %lld\n", edits, static_cast<long long>(now.size()));
        std::fwrite(now.data(), 1, static_cast<size_t>(now.size()), stdout);
        std::fflush(stdout);
    });

    window.resize(480, edit ? 240 : 60);
    window.show();
    window.activateWindow();
    field->setFocus();
    // Ready once the X server has given the window the keyboard focus: keys sent before that go
    // elsewhere. On a busy machine that can be long after the first turn of the event loop.
    QTimer readiness;
    QObject::connect(&readiness, &QTimer::timeout, &app, [&] {
        if (!window.isActiveWindow() || !field->hasFocus()) return;
        readiness.stop();
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    readiness.start(5);

    const int rc = app.exec();
    const QByteArray out = fieldText().toUtf8();
    std::fwrite(out.data(), 1, static_cast<size_t>(out.size()), stdout);
    std::fflush(stdout);
    return rc;
}
