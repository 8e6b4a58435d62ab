// Test fixture: a Wayland connection between a client and its compositor that passes every
// message and file descriptor through, follows the layer surfaces the client makes, and closes
// one of them as a compositor does (zwlr_layer_surface_v1.closed) while its output stays.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WaylandProxy {
  public:
    // Takes the compositor's end of a connection (a socket connected to its display).
    explicit WaylandProxy(int compositor_fd);
    ~WaylandProxy();
    WaylandProxy(const WaylandProxy &) = delete;
    WaylandProxy &operator=(const WaylandProxy &) = delete;

    // The client's end, to be handed to the client in WAYLAND_SOCKET; -1 when it could not be
    // made. Close it in this process once the client has it.
    int client_fd() const { return client_end_; }
    void close_client_fd();
    // The layer surfaces that the client has asked for so far.
    size_t layer_surfaces() const;
    // Tells the client that the compositor closed its index-th layer surface (counted from 0).
    void close_layer_surface(size_t index);
    // Why the connection broke (a message that could not be passed on), or "".
    std::string problem() const;

  private:
    void run();
    int compositor_ = -1, client_ = -1, client_end_ = -1, wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<unsigned> layer_surfaces_; // the client's object ids, in the order it made them
    std::vector<unsigned> to_close_;
    std::string problem_;
    bool stop_ = false;
    std::thread thread_;
};
