#pragma once

#include <filesystem>

namespace zd {

// A heartbeat on the main queue, for benchmarks: every 5 ms a beat is queued, and each beat that
// runs more than 5 ms after it was due is written to a file as one line,
// "<monotonic ms it was due> <ms late>": the main thread was busy (or waiting) that long. The file
// is written by a thread of its own; the main thread only queues the beats and hands lines over.
// Off unless started; the program starts it when $ZD_MAIN_THREAD_WATCH names the file.
class MainThreadWatch {
public:
    // Starts the heartbeat (once per process; later calls do nothing). Any thread.
    static void start(const std::filesystem::path& file);
};

}  // namespace zd
