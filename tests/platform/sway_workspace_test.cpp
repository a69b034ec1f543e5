// The sway workspace against a stand-in of sway's IPC socket (a Unix socket in a temporary
// folder that answers as sway does, or stops answering as a stopped sway would): every question
// ends by its deadline, and the main thread takes sway's last answer without asking.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/wayland/sway_ipc.h"
#include "platform/linux/wayland/sway_workspace.h"
#include "runtime/call_budget.h"
#include "support/main_loop.h"
#include "support/session_backends.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

std::string outputsAt(int x, int width) {
    return R"([{"name":"HEADLESS-1","focused":true,"rect":{"x":)" + std::to_string(x) + R"(,"y":0,"width":)" +
           std::to_string(width) + R"(,"height":800}}])";
}

// Serves GET_OUTPUTS, GET_TREE and SUBSCRIBE on a socket of its own until destroyed, and sends
// workspace events to the subscribers when asked; while not answering, it reads each question and
// keeps the connection open without a reply.
class SwayStandIn {
public:
    explicit SwayStandIn(std::string path) : path_(std::move(path)) {
        listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        bound_ = bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listening_, 8) == 0;
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~SwayStandIn() {
        thread_.request_stop();
        thread_.join();
        for (int client : clients_) close(client);
        close(listening_);
    }

    bool bound() const { return bound_; }
    void setOutputs(std::string outputs) {
        std::lock_guard lock(mutex_);
        outputs_ = std::move(outputs);
    }
    void setAnswering(bool answering) { answering_ = answering; }
    int questions() const { return questions_; }
    int outputsAnswered() const { return outputsAnswered_; }
    std::size_t subscribers() {
        std::lock_guard lock(mutex_);
        return subscribers_.size();
    }
    // A workspace on another output gained the focus.
    void sendWorkspaceFocus() {
        std::lock_guard lock(mutex_);
        for (int client : subscribers_) write(client, SwayIpc::workspaceEvent, R"({"change":"focus"})");
    }

private:
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds{{listening_, POLLIN, 0}};
            for (int client : clients_) fds.push_back({client, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) clients_.push_back(client);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                answer(fds[i].fd);
            }
        }
    }

    // One question from `client`: a header of "i3-ipc", the length and the type, then the payload.
    void answer(int client) {
        char header[14];
        if (recv(client, header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) {
            std::erase(clients_, client);
            {
                std::lock_guard lock(mutex_);
                std::erase(subscribers_, client);
            }
            close(client);
            return;
        }
        uint32_t length = 0, type = 0;
        std::memcpy(&length, header + 6, 4);
        std::memcpy(&type, header + 10, 4);
        std::string payload(length, '\0');
        if (length) (void)recv(client, payload.data(), length, MSG_WAITALL);
        ++questions_;
        if (!answering_) return;
        std::lock_guard lock(mutex_);
        if (type == SwayIpc::subscribe) {
            subscribers_.push_back(client);
            write(client, type, R"({"success":true})");
        } else if (type == SwayIpc::getTree) {
            write(client, type, R"({"type":"root","nodes":[{"type":"con","focused":true,"pid":4242,"app_id":"foot"}]})");
        } else {
            write(client, type, outputs_);
            ++outputsAnswered_;
        }
    }

    static void write(int client, uint32_t type, const std::string& payload) {
        const uint32_t size = static_cast<uint32_t>(payload.size());
        std::string message = "i3-ipc";
        message.append(reinterpret_cast<const char*>(&size), 4);
        message.append(reinterpret_cast<const char*>(&type), 4);
        message += payload;
        (void)send(client, message.data(), message.size(), MSG_NOSIGNAL);
    }

    std::string path_;
    int listening_ = -1;
    bool bound_ = false;
    std::vector<int> clients_;  // the serving thread's
    std::mutex mutex_;
    std::vector<int> subscribers_;
    std::string outputs_ = outputsAt(0, 1280);
    std::atomic<bool> answering_{true};
    std::atomic<int> questions_{0};
    std::atomic<int> outputsAnswered_{0};
    std::jthread thread_;
};

// A stopped sway (it accepts, reads and never answers) costs each question its deadline, on any
// worker; a caller's shorter budget ends it sooner.
TEST(SwayWorkspaceStandInTest, AQuestionToASwayThatDoesNotAnswerEndsByItsDeadline) {
    test::TempDir dir;
    SwayStandIn sway((dir.path() / "sway.sock").string());
    ASSERT_TRUE(sway.bound());
    sway.setAnswering(false);
    SwayWorkspace workspace((dir.path() / "sway.sock").string(), test::backendLog());
    EXPECT_FALSE(workspace.activeWindowPid().has_value());
    EXPECT_FALSE(workspace.focusedOutputFrame().has_value());
    {
        CallBudget budget(50ms);
        EXPECT_FALSE(workspace.activeApplication().has_value());
    }
    // The questions reached sway: they ended unanswered, not unasked.
    EXPECT_GE(sway.questions(), 3);

    sway.setAnswering(true);
    EXPECT_EQ(workspace.activeWindowPid(), 4242);
    EXPECT_EQ(workspace.focusedOutputFrame(), (ScreenFrame{0, 0, 1280, 800}));
}

// The main thread is answered from sway's last answer at once, whether sway answers or not; the
// question each such call starts brings the answer for the next one.
TEST(SwayWorkspaceStandInTest, TheMainThreadTakesSwaysLastAnswer) {
    test::TempDir dir;
    SwayStandIn sway((dir.path() / "sway.sock").string());
    ASSERT_TRUE(sway.bound());
    auto loop = test::ManualMainLoop::install();
    {
        SwayWorkspace workspace((dir.path() / "sway.sock").string(), test::backendLog());
        // The first answer is asked for when the workspace is made.
        EXPECT_TRUE(test::waitUntil([&] { return workspace.focusedOutputFrame() == ScreenFrame{0, 0, 1280, 800}; }));

        // The focus moves to another output, and sway stops answering before it is asked again.
        sway.setOutputs(outputsAt(1280, 640));
        sway.setAnswering(false);
        const int asked = sway.questions();
        EXPECT_EQ(workspace.focusedOutputFrame(), (ScreenFrame{0, 0, 1280, 800}));
        EXPECT_TRUE(test::waitUntil([&] { return sway.questions() > asked; }));
        EXPECT_EQ(workspace.focusedOutputFrame(), (ScreenFrame{0, 0, 1280, 800}));

        // Answering again, sway names the new output to a later call.
        sway.setAnswering(true);
        EXPECT_TRUE(test::waitUntil([&] { return workspace.focusedOutputFrame() == ScreenFrame{1280, 0, 640, 800}; }));
    }
    loop->uninstall();
}

// sway tells of a workspace gaining the focus (the user went to another output): the workspace asks
// sway again with no caller asking, so the main thread's next answer names the new output.
TEST(SwayWorkspaceStandInTest, AFocusChangeSwayTellsOfIsAskedAboutBeforeAnyCaller) {
    test::TempDir dir;
    SwayStandIn sway((dir.path() / "sway.sock").string());
    ASSERT_TRUE(sway.bound());
    auto loop = test::ManualMainLoop::install();
    {
        SwayWorkspace workspace((dir.path() / "sway.sock").string(), test::backendLog());
        ASSERT_TRUE(test::waitUntil([&] { return sway.subscribers() == 1; }));
        EXPECT_TRUE(test::waitUntil([&] { return workspace.focusedOutputFrame() == ScreenFrame{0, 0, 1280, 800}; }));

        sway.setOutputs(outputsAt(1280, 640));
        const int answered = sway.outputsAnswered();
        sway.sendWorkspaceFocus();
        EXPECT_TRUE(test::waitUntil([&] { return sway.outputsAnswered() > answered; }));
        EXPECT_TRUE(test::waitUntil([&] { return workspace.focusedOutputFrame() == ScreenFrame{1280, 0, 640, 800}; }));
    }
    loop->uninstall();
    // The workspace gone, its listening connection goes too.
    EXPECT_TRUE(test::waitUntil([&] { return sway.subscribers() == 0; }));
}

}  // namespace
}  // namespace zd
