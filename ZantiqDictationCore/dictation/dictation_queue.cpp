#include "dictation/dictation_queue.h"

namespace zd {

void DictationQueue::add(Id id, Process process) {
    if (processing_) waiting_.emplace_back(id, std::move(process));
    else takeUp(id, process);
}

void DictationQueue::done(Id id) {
    if (processing_ == id) processing_.reset();
    if (processing_ || waiting_.empty()) return;
    auto [next, process] = std::move(waiting_.front());
    waiting_.pop_front();
    takeUp(next, process);
}

void DictationQueue::takeUp(Id id, const Process& process) {
    // Processed from before its processing starts: a done() reached from within it finds it.
    processing_ = id;
    process();
}

}  // namespace zd
