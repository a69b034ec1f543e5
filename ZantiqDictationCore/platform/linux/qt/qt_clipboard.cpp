/*
 * Wraps Qt's clipboard for the program's clipboard interface. Two shared counters record activity.
 * `count_` goes up whenever the CLIPBOARD selection changes, through a signal connection that
 * `board()` makes on the first call that finds a GUI application. `reads_` goes up whenever data
 * this process offers is retrieved, because every write wraps its content in `CountedMimeData`.
 * Without a GUI application, each method returns nothing, false or an empty item.
 */
#include "platform/linux/qt/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

namespace zd {
namespace {

QClipboard* clipboard() {
    // `QGuiApplication::clipboard` needs a GUI application, so a bare core application or none at
    // all yields null.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    return QGuiApplication::clipboard();
}

// Content this process offers: Qt asks it for its data when another program reads the clipboard
// (the X server relays the request to us), so each request can be counted.
class CountedMimeData final : public QMimeData {
public:
    explicit CountedMimeData(std::shared_ptr<std::atomic<long>> reads) : reads_(std::move(reads)) {}

protected:
    // Each retrieval counts once, whatever MIME type is asked for.
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        reads_->fetch_add(1);
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    // Shared because Qt takes ownership of the mime data on `setMimeData`, so the counter must
    // outlive any one object.
    std::shared_ptr<std::atomic<long>> reads_;
};

}  // namespace

struct QtClipboard::Connection {
    QMetaObject::Connection handle;
    // Disconnects on destruction. The lambda holds its own copy of the counter, so it never refers
    // to a destroyed object.
    ~Connection() { QObject::disconnect(handle); }
};

QtClipboard::QtClipboard()
    : count_(std::make_shared<std::atomic<long>>(0)),
      reads_(std::make_shared<std::atomic<long>>(0)),
      connection_(std::make_unique<Connection>()) {
    board();
}

QtClipboard::~QtClipboard() = default;

// The clipboard, listened to from the first call that finds the GUI application (the shared
// instance may be made before the application object exists).
QClipboard* QtClipboard::board() {
    QClipboard* board = clipboard();
    // A null handle means not yet connected, so the signal is connected once. Using `board` as the
    // context object drops the connection if the clipboard is destroyed.
    if (board && !connection_->handle) {
        auto count = count_;
        connection_->handle = QObject::connect(board, &QClipboard::changed, board, [count](QClipboard::Mode mode) {
            // Changes of the selection or the find buffer are not counted; only the CLIPBOARD mode
            // is.
            if (mode == QClipboard::Clipboard) count->fetch_add(1);
        });
    }
    return board;
}

std::optional<std::string> QtClipboard::string() {
    QClipboard* board = this->board();
    if (!board) return std::nullopt;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

long QtClipboard::generation() {
    board();
    return count_->load();
}

void QtClipboard::clear() {
    if (QClipboard* board = this->board()) board->clear(QClipboard::Clipboard);
}

ClipboardWrite QtClipboard::writeItem(const ClipboardItem& item) {
    QClipboard* board = this->board();
    if (!board) return {false, 0};
    // Ownership passes to Qt at `setMimeData` below.
    auto* data = new CountedMimeData(reads_);
    for (const auto& [type, bytes] : item.types) {
        QByteArray array(bytes.data(), static_cast<qsizetype>(bytes.size()));
        if (type == ClipboardType::string) {
            data->setText(QString::fromUtf8(array));
        } else {
            data->setData(QString::fromStdString(type), array);
            // Word processors look for RTF under either name.
            if (type == ClipboardType::rtf && !item.data("application/rtf")) data->setData("application/rtf", array);
        }
    }
    board->setMimeData(data, QClipboard::Clipboard);
    // Success is reported as whether this process owns the clipboard after the write.
    return {board->ownsClipboard(), 1};
}

ClipboardItem QtClipboard::contents() {
    ClipboardItem item;
    QClipboard* board = this->board();
    if (!board) return item;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    if (!data) return item;
    for (const QString& format : data->formats()) {
        QByteArray bytes = data->data(format);
        // For the string type, the bytes come from `text()` re-encoded as UTF-8, not from the raw
        // format data.
        if (format == QLatin1String(ClipboardType::string)) bytes = data->text().toUtf8();
        item.types.emplace_back(format.toStdString(), std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    return item;
}

bool QtClipboard::heldByAnotherProgram() {
    QClipboard* board = this->board();
    // Content this process set, or no clipboard at all, counts as not held by another program.
    if (!board || board->ownsClipboard()) return false;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    return data && !data->formats().isEmpty();
}

long QtClipboard::readCount(Selection selection) {
    (void)selection;  // Qt does not tell which selection was read
    // One counter serves both the clipboard and the selection writes, so this is their combined
    // count.
    return reads_->load();
}

std::optional<std::string> QtClipboard::selectionString() {
    QClipboard* board = this->board();
    if (!board || !board->supportsSelection()) return std::nullopt;
    const QMimeData* data = board->mimeData(QClipboard::Selection);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

ClipboardWrite QtClipboard::setSelectionString(const std::optional<std::string>& text) {
    QClipboard* board = this->board();
    // Where the platform has no selection, nothing is read or written.
    if (!board || !board->supportsSelection()) return {false, 0};
    // A missing text clears the selection instead of setting it.
    if (!text) {
        board->clear(QClipboard::Selection);
        return {};
    }
    auto* data = new CountedMimeData(reads_);
    data->setText(QString::fromStdString(*text));
    board->setMimeData(data, QClipboard::Selection);
    return {board->ownsSelection(), 1};
}

}  // namespace zd
