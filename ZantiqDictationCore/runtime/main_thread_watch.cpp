#include "runtime/main_thread_watch.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "runtime/task_queue.h"

namespace zd {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBeat = std::chrono::milliseconds(5);
constexpr double kReportedLateMs = 5.0;

double monotonicMs(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Appends the lines it is handed to the file, on its own thread, until it goes: then it writes
// what is left and its thread ends. (It goes with the last beat queued, when the main loop's
// executor goes at the end of the program; a thread left waiting on its condition variable would
// make that end wait for ever.)
class Writer {
public:
    explicit Writer(const std::filesystem::path& file) : file_(std::fopen(file.c_str(), "a")) {
        thread_ = std::thread([this] { run(); });
    }
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (file_) std::fclose(file_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void add(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
            auto lines = std::exchange(lines_, {});
            const bool last = stopping_;
            lock.unlock();
            if (file_) {
                for (const auto& line : lines) std::fputs(line.c_str(), file_);
                std::fflush(file_);
            }
            if (last) return;
            lock.lock();
        }
    }

    std::FILE* file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is made
};

void beat(std::shared_ptr<Writer> writer, Clock::time_point due) {
    TaskQueue::mainLoop()->postAfter(due - Clock::now(), [writer, due] {
        const auto now = Clock::now();
        const double late = std::chrono::duration<double, std::milli>(now - due).count();
        if (late > kReportedLateMs) {
            char line[96];
            std::snprintf(line, sizeof line, "%.3f %.3f\n", monotonicMs(due), late);
            writer->add(line);
        }
        beat(writer, now + kBeat);
    });
}

}  // namespace

void MainThreadWatch::start(const std::filesystem::path& file) {
    static std::once_flag once;
    std::call_once(once, [&] { beat(std::make_shared<Writer>(file), Clock::now() + kBeat); });
}

}  // namespace zd
