// Test fixture: a Wayland connection passed through, that closes a client's layer surface.
#include "tests/support/wlproxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

namespace {

// The wire format: each message is an object id, then a word holding its size in bytes (header
// included) in the high half and its opcode in the low half, then its arguments in words.
uint32_t word(const std::vector<unsigned char> &bytes, size_t at) {
    uint32_t w;
    memcpy(&w, bytes.data() + at, sizeof w);
    return w;
}

// A string argument at `at`: its length with the zero, then its bytes padded to a word. Its
// text, and *next the offset after it; "" when it does not fit in the message's end.
std::string string_at(const std::vector<unsigned char> &bytes, size_t at, size_t end,
                      size_t *next) {
    if (at + 4 > end) return "";
    uint32_t length = word(bytes, at);
    size_t padded = (length + 3) & ~size_t(3);
    if (at + 4 + padded > end || length == 0) return "";
    *next = at + 4 + padded;
    return std::string(reinterpret_cast<const char *>(bytes.data() + at + 4), length - 1);
}

// One read from a socket: its bytes and the file descriptors that came with them. False at the
// end of the connection or on an error.
bool receive(int fd, std::vector<unsigned char> *bytes, std::vector<int> *fds) {
    unsigned char buffer[8192];
    alignas(cmsghdr) char control[CMSG_SPACE(28 * sizeof(int))];
    iovec iov = {buffer, sizeof buffer};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    bytes->insert(bytes->end(), buffer, buffer + n);
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int *got = reinterpret_cast<const int *>(CMSG_DATA(c));
        fds->insert(fds->end(), got, got + count);
    }
    return true;
}

// Sends the bytes with the file descriptors (which are closed here once sent); false on error.
bool send_all(int fd, const unsigned char *bytes, size_t size, std::vector<int> *fds) {
    while (size) {
        iovec iov = {const_cast<unsigned char *>(bytes), size};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(28 * sizeof(int))];
        size_t count = std::min(fds->size(), size_t(28));
        if (count) {
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(count * sizeof(int));
            memcpy(CMSG_DATA(c), fds->data(), count * sizeof(int));
        }
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (size_t i = 0; i < count; i++)
            close((*fds)[i]);
        fds->erase(fds->begin(), fds->begin() + long(count));
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

WaylandProxy::WaylandProxy(int compositor_fd) : compositor_(compositor_fd) {
    int pair[2];
    if (compositor_ < 0 || pipe(wake_) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        problem_ = "no connection";
        return;
    }
    client_ = pair[0];
    client_end_ = pair[1]; // inherited by the client: not closed on exec
    thread_ = std::thread([this] {
        run();
        // Each side hears that the other has gone.
        shutdown(client_, SHUT_RDWR);
        shutdown(compositor_, SHUT_RDWR);
    });
}

WaylandProxy::~WaylandProxy() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) != 1) {
    }
    if (thread_.joinable()) thread_.join();
    close_client_fd();
    for (int fd : {compositor_, client_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

void WaylandProxy::close_client_fd() {
    if (client_end_ >= 0) close(client_end_);
    client_end_ = -1;
}

size_t WaylandProxy::layer_surfaces() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return layer_surfaces_.size();
}

void WaylandProxy::close_layer_surface(size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= layer_surfaces_.size()) return;
        to_close_.push_back(layer_surfaces_[index]);
    }
    if (write(wake_[1], "x", 1) != 1) {
    }
}

std::string WaylandProxy::problem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}

void WaylandProxy::run() {
    // What the client's requests made: registries, the layer shell, its layer surfaces.
    std::set<uint32_t> registries, layer_shells;
    std::vector<unsigned char> requests, events; // not yet whole messages
    std::vector<int> request_fds, event_fds;
    auto fail = [&](const std::string &why) {
        std::lock_guard<std::mutex> lock(mutex_);
        problem_ = why;
    };
    for (;;) {
        pollfd fds[3] = {{client_, POLLIN, 0}, {compositor_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return fail("poll failed");
        }
        std::vector<uint32_t> closing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            closing.swap(to_close_);
        }
        if (fds[2].revents & POLLIN) {
            char drained[64];
            if (read(wake_[0], drained, sizeof drained) < 0) {
            }
        }
        // A closed event goes between two whole events of the compositor's.
        for (uint32_t id : closing) {
            uint32_t closed[2] = {id, (8u << 16) | 1u}; // zwlr_layer_surface_v1.closed
            std::vector<int> none;
            if (!send_all(client_, reinterpret_cast<unsigned char *>(closed), sizeof closed, &none))
                return fail("the client is gone");
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            size_t before = requests.size();
            if (!receive(client_, &requests, &request_fds)) return; // the client is gone
            // Passed on as they came, whole or not; followed message by message.
            if (!send_all(compositor_, requests.data() + before, requests.size() - before,
                          &request_fds))
                return fail("the compositor is gone");
            size_t at = 0;
            while (requests.size() - at >= 8) {
                uint32_t id = word(requests, at), size = word(requests, at + 4) >> 16,
                         opcode = word(requests, at + 4) & 0xffff;
                if (size < 8 || requests.size() - at < size) break;
                size_t end = at + size, next = 0;
                if (id == 1 && opcode == 1 && size >= 12) { // wl_display.get_registry
                    registries.insert(word(requests, at + 8));
                } else if (registries.count(id) && opcode == 0) { // wl_registry.bind
                    std::string interface = string_at(requests, at + 12, end, &next);
                    if (interface == "zwlr_layer_shell_v1" && next + 8 <= end)
                        layer_shells.insert(word(requests, next + 4));
                } else if (layer_shells.count(id) && opcode == 0 && size >= 12) {
                    std::lock_guard<std::mutex> lock(mutex_); // get_layer_surface
                    layer_surfaces_.push_back(word(requests, at + 8));
                }
                at = end;
            }
            requests.erase(requests.begin(), requests.begin() + long(at));
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            if (!receive(compositor_, &events, &event_fds)) return; // the compositor is gone
            size_t whole = 0;
            while (events.size() - whole >= 8) {
                uint32_t size = word(events, whole + 4) >> 16;
                if (size < 8 || events.size() - whole < size) break;
                whole += size;
            }
            if (whole && !send_all(client_, events.data(), whole, &event_fds))
                return fail("the client is gone");
            events.erase(events.begin(), events.begin() + long(whole));
        }
    }
}
