// Times the engine's part of a dictation's last steps against a Qt line edit in another process:
// gathering the cursor context (AT-SPI) and inserting the text (clipboard + paste chord) until the
// field shows it. Prints the median and the slowest of each over the runs.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../bench_backends.h"
#include "engine/context_service.h"
#include "engine/text_service.h"
#include "foundation/config_manager.h"
#include "foundation/logger.h"
#include "platform/accessible.h"
#include "platform/clipboard.h"
#include "platform/key_poster.h"
#include "platform/rich_text.h"
#include "platform/workspace.h"
#include "runtime/task_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

// Routes the engine's main-executor tasks onto the Qt event loop, so they run only while `pump`
// (or Qt itself) turns that loop.
class QtExecutor final : public zd::MainExecutor {
public:
    void post(zd::Task task) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    }
    // The timer is started from a queued call on the application's thread rather than from the
    // calling thread. The delay is truncated to whole milliseconds, so 1.9 ms waits 1 ms.
    void postAfter(zd::Duration delay, zd::Task task) override {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [ms, task = std::move(task)]() mutable {
            QTimer::singleShot(ms, QCoreApplication::instance(), std::move(task));
        }, Qt::QueuedConnection);
    }
    bool isMainThread() const override { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
    // Turns the Qt loop for up to `duration` or until `done` answers true.
    void pump(zd::Duration duration, const std::function<bool()>& done) {
        const auto deadline = Clock::now() + duration;
        while (!(done && done()) && Clock::now() < deadline) {
            // Each turn handles events for at most 2 ms and then sleeps 200 µs. With an empty
            // `done`, the loop always runs for the full duration.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy and sorts it. The median is the upper middle value: with 4 values it is index 2,
// the third smallest. An empty set prints nothing.
void report(const char* what, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    std::printf("%-32s median %7.2f ms   max %7.2f ms   (%zu runs)\n", what, values[values.size() / 2], values.back(),
                values.size());
}

}  // namespace

int main(int argc, char** argv) {
    // Run count comes from the first argument and defaults to 20. A non-numeric or non-positive
    // argument becomes 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QGuiApplication app(argc, argv);
    auto executor = std::make_shared<QtExecutor>();
    // Installed before the services are built, so that their main-thread tasks land in this loop.
    zd::TaskQueue::setMainExecutor(executor);

    // The child's stdout becomes this pipe. Its first 6 bytes are taken as the sign that the field
    // is up.
    int out[2];
    if (pipe(out) != 0) return 1;
    const pid_t target = fork();
    if (target == 0) {
        dup2(out[1], STDOUT_FILENO);
        // Starts the target with an empty line edit. If exec fails, the child exits with 127
        // without writing anything.
        execl(ZD_TEXT_TARGET, ZD_TEXT_TARGET, "--widget", "line", "--text", "", "--title", "Bench", nullptr);
        _exit(127);
    }
    // Closing the parent's write end lets a dead child show up as a short read instead of a read
    // that blocks forever.
    close(out[1]);
    char ready[6] = {};
    if (read(out[0], ready, 6) != 6) {
        std::fprintf(stderr, "the text field did not start\n");
        return 1;
    }

    auto context = std::make_shared<zd::ContextService>(zd::bench::sessionBackends().accessibility, zd::bench::sessionBackends().clipboard,
                                                        zd::bench::sessionBackends().keyPoster, zd::bench::sessionBackends().workspace,
                                                        zd::Logger::shared());
    zd::TextService text(context, zd::bench::sessionBackends().clipboard, zd::RichText::make(), zd::bench::sessionBackends().keyPoster,
                         zd::bench::sessionBackends().workspace, zd::ConfigManager::shared(), zd::Logger::shared());
    std::vector<double> gather, insert;
    std::string expected;
    for (int i = 0; i < runs; ++i) {
        const std::string piece = "word" + std::to_string(i) + " ";
        auto t0 = Clock::now();
        zd::TextContext gathered = context->gatherContext();
        auto t1 = Clock::now();
        // No text means the field is not reachable yet. The same index is retried after 100 ms
        // with no limit on attempts.
        if (!gathered.textBeforeCursor) {
            // The field is not on the accessibility bus yet.
            executor->pump(std::chrono::milliseconds(100), {});
            --i;
            continue;
        }
        // A mismatch is only reported, and the run is still timed. For run 2 the field should hold
        // "word0 word1 ".
        if (gathered.textBeforeCursor != expected) {
            std::fprintf(stderr, "run %d: the field holds \"%s\", expected \"%s\"\n", i,
                         gathered.textBeforeCursor->c_str(), expected.c_str());
        }
        // The insertion asks the desktop off the main thread and ends with its outcome.
        std::optional<zd::InsertionOutcome> outcome;
        text.insertText(piece, [&](const zd::InsertionOutcome& o) { outcome = o; });
        // If no outcome arrives, the pump gives up after 15 s and that wait is recorded as the
        // insert time.
        executor->pump(std::chrono::seconds(15), [&] { return outcome.has_value(); });
        auto t2 = Clock::now();
        // The expected text grows whatever the outcome was.
        expected += piece;
        gather.push_back(ms(t1 - t0));
        insert.push_back(ms(t2 - t1));
        // The field reads the clipboard from this process now: no accessibility request to it until
        // that is served and the clipboard is restored.
        executor->pump(std::chrono::milliseconds(200), {});
    }
    report("gatherContext()", gather);
    // Where the time of one gathering goes.
    {
        // Fresh services on the same backends time the four steps of a gathering one after
        // another. Their results are discarded.
        auto accessibility = std::make_shared<zd::AccessibilityService>(zd::bench::sessionBackends().accessibility);
        zd::EditableContextService editable(accessibility);
        zd::AppInfoService appInfo(accessibility, zd::bench::sessionBackends().workspace);
        zd::WebContextService web(accessibility);
        std::vector<double> focus, field, application, page;
        for (int i = 0; i < runs; ++i) {
            auto t0 = Clock::now();
            zd::AccessiblePtr element = accessibility->systemWideFocusedElement();
            auto t1 = Clock::now();
            (void)editable.extract(element);
            auto t2 = Clock::now();
            (void)appInfo.currentAppInfo();
            auto t3 = Clock::now();
            (void)web.extract(element);
            auto t4 = Clock::now();
            focus.push_back(ms(t1 - t0));
            field.push_back(ms(t2 - t1));
            application.push_back(ms(t3 - t2));
            page.push_back(ms(t4 - t3));
        }
        report("  focused element", focus);
        report("  editable context", field);
        report("  application info", application);
        report("  web context", page);
    }
    report("insertText() until its outcome", insert);

    // Stops the text field and reaps it so no zombie is left.
    kill(target, SIGTERM);
    waitpid(target, nullptr, 0);
    return 0;
}
