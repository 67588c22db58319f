/*
 * A loopback TCP relay that delays traffic between each accepted client and `target_port`. The
 * constructor opens a listener, and an acceptor thread connects every client to the target and
 * starts two `Direction` objects over the same pair of sockets, one for each way. Each `Direction`
 * has a reader thread that queues stamped chunks and a writer thread that sends them when due. An
 * empty chunk carries end of stream as a half-close. The destructor must stop accepting before it
 * stops and joins the directions, and it closes the sockets last.
 */
#pragma once

// A link with a round trip for the benchmarks: a TCP relay on 127.0.0.1
// that holds every chunk it reads for `one_way` before passing it on, in
// both directions (10 ms each way gives a 20 ms round trip). `tc netem` is
// not available on these machines.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::bench {

class DelayProxy {
  public:
    DelayProxy(std::uint16_t target_port, std::chrono::milliseconds one_way)
        : target_port_(target_port), delay_(one_way) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel choose a free port, and `getsockname` then writes the chosen port
        // back into `addr`.
        sockaddr_in addr = loopback(0);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("delay proxy: cannot listen");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~DelayProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        // Shutting down the listener makes the blocked `accept4` fail, so `accept_loop` returns
        // and no `Direction` is added after this join.
        acceptor_.join();
        ::close(listener_);
        std::lock_guard lock(mu_);
        // Every direction is stopped before any is joined, so every blocked read and send is woken
        // before the first join waits.
        for (auto& d : directions_) d->stop();
        for (auto& d : directions_) d->join();
        // The descriptors are closed only after all threads have been joined, so no thread can use
        // a closed or reused number.
        for (int fd : fds_) ::close(fd);
    }

    std::uint16_t port() const { return port_; }

  private:
    using Clock = std::chrono::steady_clock;

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    // One direction: a reader that stamps each chunk and a writer that
    // sends it when its time has come.
    class Direction {
      public:
        Direction(int from, int to, std::chrono::milliseconds delay)
            : from_(from), to_(to), delay_(delay) {
            reader_ = std::thread([this] { read_loop(); });
            writer_ = std::thread([this] { write_loop(); });
        }
        // The shutdowns wake a blocked `read` or `send`, and `stopped_` makes the writer return
        // even with chunks still queued.
        void stop() {
            ::shutdown(from_, SHUT_RDWR);
            ::shutdown(to_, SHUT_RDWR);
            std::lock_guard lock(mu_);
            stopped_ = true;
            cv_.notify_all();
        }
        void join() {
            reader_.join();
            writer_.join();
        }

      private:
        struct Chunk {
            Clock::time_point due;
            std::vector<char> bytes;  // empty: the end of the stream
        };

        void read_loop() {
            for (;;) {
                std::vector<char> buf(64u << 10);
                const ssize_t n = ::read(from_, buf.data(), buf.size());
                // On end of file or error an empty chunk is queued. It is still due `delay_`
                // later, so with 10 ms the peer sees the close 10 ms after the last data.
                buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                std::lock_guard lock(mu_);
                chunks_.push_back({Clock::now() + delay_, std::move(buf)});
                cv_.notify_all();
                if (n <= 0) return;
            }
        }

        void write_loop() {
            for (;;) {
                Chunk c;
                {
                    std::unique_lock lock(mu_);
                    // All chunks get the same delay and are stamped in read order, so due times
                    // never decrease and serving only the front keeps order.
                    cv_.wait(lock, [&] { return stopped_ || !chunks_.empty(); });
                    if (stopped_) return;
                    c = std::move(chunks_.front());
                    chunks_.pop_front();
                }
                std::this_thread::sleep_until(c.due);
                if (c.bytes.empty()) {
                    ::shutdown(to_, SHUT_WR);
                    return;
                }
                for (std::size_t at = 0; at < c.bytes.size();) {
                    const ssize_t n =
                        ::send(to_, c.bytes.data() + at, c.bytes.size() - at, MSG_NOSIGNAL);
                    if (n <= 0) {
                        ::shutdown(from_, SHUT_RDWR);
                        return;
                    }
                    at += static_cast<std::size_t>(n);
                }
            }
        }

        int from_, to_;
        std::chrono::milliseconds delay_;
        std::mutex mu_;
        std::condition_variable cv_;
        std::deque<Chunk> chunks_;
        bool stopped_ = false;
        std::thread reader_, writer_;
    };

    void accept_loop() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Accepting fails once the destructor has shut down the listener, which ends the loop.
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in target = loopback(target_port_);
            if (server < 0 ||
                ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                ::close(client);
                if (server >= 0) ::close(server);
                continue;
            }
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // `mu_` guards `fds_` and `directions_` against the destructor.
            std::lock_guard lock(mu_);
            fds_.push_back(client);
            fds_.push_back(server);
            directions_.push_back(std::make_unique<Direction>(client, server, delay_));
            directions_.push_back(std::make_unique<Direction>(server, client, delay_));
        }
    }

    std::uint16_t target_port_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<int> fds_;
    std::vector<std::unique_ptr<Direction>> directions_;
};

}  // namespace corvane::bench
