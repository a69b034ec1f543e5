/*
 * Decides whether this machine has a usable network path by reading the kernel's link, address and
 * route tables over a routing netlink socket, and reports changes from a thread of its own. start
 * opens a nonblocking socket subscribed to the link, address and route change groups, plus an
 * eventfd, and hands both to run. run delivers one reading, then waits on both descriptors; each
 * burst of change messages is drained and answered with a fresh full reading rather than parsed.
 * deliver posts to the queue only when the result differs from the last one delivered. cancel
 * signals the eventfd and ends the thread, and after it start does nothing.
 */
#include "platform/linux/net/rtnetlink_path_monitor.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zd {

namespace {

// Sends one dump request and hands every answer message to `visit`. False on any failure.
template <class Visit>
bool dump(int sock, std::uint16_t type, unsigned char family, Visit visit) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // The sequence number is just the request type, so each of the three dumps carries a distinct
    // one.
    request.header.nlmsg_seq = type;
    request.body.rtgen_family = family;
    if (::send(sock, &request, request.header.nlmsg_len, 0) < 0) return false;

    std::vector<char> buffer(32768);
    for (;;) {
        ssize_t n = ::recv(sock, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        int left = static_cast<int>(n);
        // NLMSG_OK compares the header's unsigned length with the signed count the macros keep.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            // A multipart dump ends with NLMSG_DONE; an error message ends it as a failure, so a
            // partial table never counts as a reading.
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            visit(h);
        }
#pragma GCC diagnostic pop
        // An empty read means nothing more will come, so the dump fails instead of calling recv
        // again forever.
        if (n == 0) return false;
    }
}

}  // namespace

std::shared_ptr<PathMonitor> PathMonitor::create() { return std::make_shared<RtnetlinkPathMonitor>(); }

std::optional<NetworkPath> RtnetlinkPathMonitor::readPath() {
    UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!sock) return std::nullopt;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) return std::nullopt;

    std::set<int> upLinks;  // up, running, not loopback
    // The three dumps run in this order because the route visitor checks upLinks and addressed as
    // each route arrives; both sets must be complete by then.
    bool ok = dump(sock.get(), RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK) return;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
        unsigned flags = info->ifi_flags;
        if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) upLinks.insert(info->ifi_index);
    });
    std::set<int> addressed;
    ok = ok && dump(sock.get(), RTM_GETADDR, AF_UNSPEC, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR) return;
        auto* info = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
        if (info->ifa_scope < RT_SCOPE_LINK) addressed.insert(static_cast<int>(info->ifa_index));
    });
    bool defaultRoute = false;
    ok = ok && dump(sock.get(), RTM_GETROUTE, AF_UNSPEC, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWROUTE) return;
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
        // Only a default route counts, meaning a prefix length of 0 and a unicast type, taken from
        // the main table or an unspecified one.
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
        if (route->rtm_table != RT_TABLE_MAIN && route->rtm_table != RT_TABLE_UNSPEC) return;
        int len = static_cast<int>(RTM_PAYLOAD(h));
        std::vector<int> interfaces;
        // A single-hop route names its interface in RTA_OIF; a multipath route lists one ifindex
        // per next hop inside RTA_MULTIPATH.
        for (auto* a = RTM_RTA(route); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == RTA_OIF) {
                interfaces.push_back(*static_cast<int*>(RTA_DATA(a)));
            } else if (a->rta_type == RTA_MULTIPATH) {
                int left = static_cast<int>(RTA_PAYLOAD(a));
                for (auto* hop = static_cast<rtnexthop*>(RTA_DATA(a)); RTNH_OK(hop, left);
                     left -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop))
                    interfaces.push_back(hop->rtnh_ifindex);
            }
        }
        // One qualifying interface is enough, and the flag is never cleared, so one good route
        // among many satisfies the path.
        for (int i : interfaces)
            if (upLinks.count(i) && addressed.count(i)) defaultRoute = true;
    });
    if (!ok) return std::nullopt;
    return NetworkPath{defaultRoute ? NetworkPath::Status::satisfied : NetworkPath::Status::unsatisfied};
}

// Stops and joins the thread before the members it uses are destroyed.
RtnetlinkPathMonitor::~RtnetlinkPathMonitor() { cancel(); }

void RtnetlinkPathMonitor::setUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

NetworkPath RtnetlinkPathMonitor::currentPath() { return readPath().value_or(NetworkPath{}); }

void RtnetlinkPathMonitor::start(TaskQueuePtr queue) {
    std::lock_guard lock(mutex_);
    // Starts only once, and never after cancel.
    if (thread_.joinable() || cancelled_) return;
    queue_ = std::move(queue);
    UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // If the socket or bind fails, sock is empty and run makes one reading and then ends.
    if (sock && ::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) sock.reset();
    stopFd_.reset(::eventfd(0, EFD_CLOEXEC));
    // The thread is created here, so it shares the starting thread's network namespace.
    thread_ = std::thread([this, sock = sock.release(), stop = stopFd_.get()] { run(sock, stop); });
}

void RtnetlinkPathMonitor::cancel() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (stopFd_) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stopFd_.get(), &one, sizeof one);
        }
        // The thread is taken out under the lock but joined outside it, because run calls deliver,
        // which locks mutex_; joining with the lock held would deadlock.
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        // On the monitor thread itself, a join would wait for itself, so the thread is detached.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    std::lock_guard lock(mutex_);
    // The eventfd is closed only after the thread has ended or been detached.
    stopFd_.reset();
}

void RtnetlinkPathMonitor::deliver(const NetworkPath& path) {
    std::lock_guard lock(mutex_);
    if (cancelled_ || !handler_ || !queue_) return;
    // Repeats are dropped: satisfied followed by satisfied posts only the first.
    if (lastDelivered_ && *lastDelivered_ == path) return;
    lastDelivered_ = path;
    // The queued call gets its own copy of the handler, so a later setUpdateHandler does not
    // change it, and it runs without the lock.
    auto handler = handler_;
    queue_->post([handler, path] { handler(path); });
}

void RtnetlinkPathMonitor::run(int eventSocket, int stopFd) {
    const UniqueFd events(eventSocket);
    // The first reading is delivered before any change event arrives.
    deliver(readPath().value_or(NetworkPath{}));
    if (eventSocket < 0) return;  // no change events: the first reading is all we can say
    std::vector<char> buffer(32768);
    for (;;) {
        pollfd fds[2] = {{eventSocket, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The thread ends when the eventfd is signalled, when poll fails, or when cancelled_ is
        // set.
        if (n < 0 || (fds[1].revents & POLLIN) || cancelled_) return;
        if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
        // Drain the burst of messages, then read the whole state once.
        for (;;) {
            ssize_t got = ::recv(eventSocket, buffer.data(), buffer.size(), 0);
            // The socket is nonblocking, so this loop ends at EAGAIN. ENOBUFS means the kernel
            // dropped messages, which is harmless because a full reading follows.
            if (got > 0 || (got < 0 && (errno == ENOBUFS || errno == EINTR))) continue;  // overflow: re-read below anyway
            break;
        }
        if (cancelled_) return;
        deliver(readPath().value_or(NetworkPath{}));
    }
}

}  // namespace zd
