#include "platform/linux/x11/x11_clipboard.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <chrono>

#include "platform/linux/qt/qt_thread_task.h"
#include "platform/linux/x11/x11_clipboard_owner.h"
#include "runtime/posted_step.h"

namespace zd {
namespace {

QClipboard* qtClipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    return QGuiApplication::clipboard();
}

// How long another thread waits for the Qt application's thread to read its own clipboard.
constexpr std::chrono::seconds kQtThreadWait{2};

// Runs the tasks on the thread it lives on.
class QtThreadTasks final : public QObject {
protected:
    bool event(QEvent* event) override { return runQtThreadTask(event) || QObject::event(event); }
};

// Posts `task` to the thread of `app`, from another thread.
void postToQtThread(QCoreApplication* app, Task task) {
    // One receiver for the process, made by the first caller and handed to the application's
    // thread; never deleted, as a late task may still be on its way at exit.
    static QtThreadTasks* const receiver = [app] {
        auto* tasks = new QtThreadTasks;
        tasks->moveToThread(app->thread());
        return tasks;
    }();
    postQtThreadTask(receiver, std::move(task));
}

// Runs `f` on the thread of the Qt application (where its clipboard lives); in place without a
// Qt application or on its thread. Another thread waits for the answer no longer than
// kQtThreadWait, as that thread may be waiting for it: f's type's empty value then.
template <class F>
auto onQtThread(F&& f) -> decltype(f()) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) return f();
    decltype(f()) result{};
    runPostedStep([app](Task task) { postToQtThread(app, std::move(task)); }, [&] { result = f(); }, kQtThreadWait);
    return result;
}
ClipboardItem qtContents(QClipboard::Mode mode) {
    return onQtThread([mode] {
    ClipboardItem item;
    QClipboard* board = qtClipboard();
    const QMimeData* data = board ? board->mimeData(mode) : nullptr;
    if (!data) return item;
    for (const QString& format : data->formats()) {
        QByteArray bytes = format == QLatin1String(ClipboardType::string) ? data->text().toUtf8() : data->data(format);
        item.types.emplace_back(format.toStdString(), std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    return item;
    });
}

std::optional<std::string> qtText(QClipboard::Mode mode) {
    return onQtThread([mode]() -> std::optional<std::string> {
        QClipboard* board = qtClipboard();
        const QMimeData* data = board ? board->mimeData(mode) : nullptr;
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    });
}

bool qtOwns(Selection selection) {
    if (!qtClipboard()) return false;
    return onQtThread([selection] {
        QClipboard* board = qtClipboard();
        return board && (selection == Selection::clipboard ? board->ownsClipboard() : board->ownsSelection());
    });
}

}  // namespace

X11Clipboard::X11Clipboard(Readers readers, BackendLogPtr log) : readers_(readers), log_(std::move(log)) {}
X11Clipboard::~X11Clipboard() = default;

std::shared_ptr<X11Clipboard::Owner> X11Clipboard::owner() {
    std::lock_guard lock(ownerMutex_);
    if (owner_ && owner_->running()) return owner_;
    // First use, or the display went away: connect (again).
    owner_.reset();
    auto owner = std::make_shared<Owner>(readers_, log_);
    if (!owner->start()) return nullptr;
    owner_ = std::move(owner);
    return owner_;
}

bool X11Clipboard::connected() { return owner() != nullptr; }

std::optional<std::string> X11Clipboard::string() {
    if (qtOwns(Selection::clipboard)) return qtText(QClipboard::Clipboard);
    auto o = owner();
    if (!o) return std::nullopt;
    return o->call<std::optional<std::string>>([o = o.get()] { return o->readString(Selection::clipboard); }, std::nullopt);
}

long X11Clipboard::generation() {
    auto o = owner();
    return o ? o->changes.load() : 0;
}

void X11Clipboard::clear() {
    if (auto o = owner()) o->call<bool>([o = o.get()] { o->clear(Selection::clipboard); return true; }, false);
}

ClipboardWrite X11Clipboard::writeItem(const ClipboardItem& item) {
    auto o = owner();
    if (!o) return {false, 0};
    return o->call<ClipboardWrite>([o = o.get(), item] { return o->write(Selection::clipboard, item); }, ClipboardWrite{false, 0});
}

ClipboardItem X11Clipboard::contents() { return readableContents().value_or(ClipboardItem{}); }

std::optional<ClipboardItem> X11Clipboard::readableContents() {
    if (qtOwns(Selection::clipboard)) return qtContents(QClipboard::Clipboard);
    auto o = owner();
    if (!o) return ClipboardItem{};
    using Read = std::optional<ClipboardItem>;
    return o->call<Read>([o = o.get()]() -> Read {
        bool unanswered = false;
        ClipboardItem item = o->readContents(Selection::clipboard, &unanswered);
        if (unanswered) return std::nullopt;
        return item;
    }, std::nullopt);
}

bool X11Clipboard::heldByAnotherProgram() {
    auto o = owner();
    if (!o) return false;
    return o->call<bool>([o = o.get()] { return o->foreignOwner(Selection::clipboard); }, false);
}

std::optional<bool> X11Clipboard::heldByFocusedProgram() {
    auto o = owner();
    if (!o) return std::nullopt;
    return o->call<std::optional<bool>>([o = o.get()] { return o->ownerIsFocused(); }, std::nullopt);
}

void X11Clipboard::expectReadsByFocusedProgram() {
    if (auto o = owner()) o->call<bool>([o = o.get()] { o->expectFocusedReader(); return true; }, false);
}

long X11Clipboard::readCount(Selection selection) {
    auto o = owner();
    return o ? o->reads[static_cast<int>(selection)].load() : -1;
}

bool X11Clipboard::expectedReaderPresent() {
    auto o = owner();
    if (!o) return true;
    return o->call<bool>([o = o.get()] { return o->readerPresent(); }, true);
}

std::optional<std::string> X11Clipboard::selectionString() {
    if (qtOwns(Selection::primary)) return qtText(QClipboard::Selection);
    auto o = owner();
    if (!o) return std::nullopt;
    return o->call<std::optional<std::string>>([o = o.get()] { return o->readString(Selection::primary); }, std::nullopt);
}

ClipboardWrite X11Clipboard::setSelectionString(const std::optional<std::string>& text) {
    auto o = owner();
    if (!o) return {false, 0};
    if (!text) {
        o->call<bool>([o = o.get()] { o->clear(Selection::primary); return true; }, false);
        return {};
    }
    ClipboardItem item;
    item.setData(ClipboardType::string, *text);
    return o->call<ClipboardWrite>([o = o.get(), item] { return o->write(Selection::primary, item); }, ClipboardWrite{false, 0});
}

}  // namespace zd
