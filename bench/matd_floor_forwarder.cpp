// The floor of matd's image path, for matd_e2e: a minimal forwarder that does only what every
// image needs. For each mat named it starts padstream with its output on a pty (as matd does),
// reads the lines, parses the 448 numbers of an image line, makes the image's event once (JSON
// by nlohmann json, as matd's) and writes it to every client of that mat. A client connects to
// the loopback port, sends a request for /api/mats/NAME/stream and gets an event stream. One
// thread, poll(2); no metrics, no state, no recordings, no access control.
//   matd_floor_forwarder PADSTREAM BAUD NAME...    prints "port N" once listening
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

constexpr size_t N_VALUES = 448;
constexpr size_t MAX_REQUEST = 8192, MAX_PENDING = 2 * 1024 * 1024, MAX_LINE = 16384;

uint64_t wall_us() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

struct Client {
    int fd = -1;
    std::string request;  // until its blank line
    int mat = -1;         // subscribed to, once the request is in
    std::string pending;  // bytes not yet written
};

struct Mat {
    std::string name;
    mat::ChildProcess child;
    std::string line;
    uint64_t seq = 0;
};

// The 448 values of an image line ("v,v,...,v"), or false.
bool parse_values(const std::string &line, std::vector<uint16_t> &values) {
    values.clear();
    const char *p = line.c_str();
    while (*p) {
        char *end = nullptr;
        unsigned long v = std::strtoul(p, &end, 10);
        if (end == p || v > 65535 || values.size() == N_VALUES) return false;
        values.push_back(static_cast<uint16_t>(v));
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') return false;
    }
    return values.size() == N_VALUES;
}

// Writes what the client has pending, as far as the socket takes it; false once it is gone.
bool flush(Client &c) {
    while (!c.pending.empty()) {
        ssize_t n = send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.pending.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PADSTREAM BAUD NAME...\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::vector<Mat> mats;
    for (int i = 3; i < argc; ++i) {
        Mat m;
        m.name = argv[i];
        mat::ChildOptions opt;
        opt.out_pty = true;
        opt.nonblocking = true;
        opt.death_signal = SIGTERM;
        mat::ChildStart s = mat::start_child({argv[1], "-B", argv[2], m.name}, opt, m.child);
        if (s.error != 0) {
            std::fprintf(stderr, "cannot start padstream: %s: %s\n", s.step, strerror(s.error));
            return 1;
        }
        mats.push_back(std::move(m));
    }

    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(lfd, 128) != 0 || getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &len)) {
        std::perror("listen");
        return 1;
    }
    std::printf("port %u\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    std::vector<std::unique_ptr<Client>> clients;
    std::vector<uint16_t> values;
    std::vector<pollfd> fds;
    char buf[65536];
    for (;;) {
        fds.clear();
        fds.push_back({lfd, POLLIN, 0});
        for (const Mat &m : mats)
            fds.push_back({m.child.out, POLLIN, 0});
        for (const auto &c : clients)
            fds.push_back({c->fd, static_cast<short>(c->pending.empty() ? POLLIN : POLLOUT), 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("poll");
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            for (;;) {
                int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients.push_back(std::make_unique<Client>());
                clients.back()->fd = fd;
            }
        }
        for (size_t i = 0; i < mats.size(); ++i) {
            if (!(fds[1 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Mat &m = mats[i];
            ssize_t n = read(m.child.out, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                std::fprintf(stderr, "%s: padstream ended\n", m.name.c_str());
                return 1;
            }
            for (ssize_t k = 0; k < n; ++k) {
                if (buf[k] != '\n' && buf[k] != '\r') {
                    if (m.line.size() < MAX_LINE) m.line += buf[k];
                    continue;
                }
                if (!m.line.empty() && m.line[0] != '#' && parse_values(m.line, values)) {
                    // The image's event, made once for all its clients.
                    nlohmann::json j{{"mat", m.name},
                                     {"seq", ++m.seq},
                                     {"time_us", wall_us()},
                                     {"values", values}};
                    const std::string ev = "event: image\nid: " + std::to_string(m.seq) +
                                           "\ndata: " + j.dump() + "\n\n";
                    for (auto &c : clients) {
                        if (c->mat != static_cast<int>(i)) continue;
                        if (c->pending.size() + ev.size() > MAX_PENDING) {
                            close(c->fd);
                            c->fd = -1;
                            continue;
                        }
                        c->pending += ev;
                        if (!flush(*c)) {
                            close(c->fd);
                            c->fd = -1;
                        }
                    }
                }
                m.line.clear();
            }
        }
        size_t base = 1 + mats.size();
        for (size_t i = 0; i < clients.size() && base + i < fds.size(); ++i) {
            Client &c = *clients[i];
            if (c.fd < 0 || !fds[base + i].revents) continue;
            if (c.mat < 0) {
                ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.request.append(buf, static_cast<size_t>(n));
                if (c.request.size() > MAX_REQUEST) {
                    close(c.fd);
                    c.fd = -1;
                    continue;
                }
                if (c.request.find("\r\n\r\n") == std::string::npos) continue;
                // The mat is the path's segment after /api/mats/.
                const size_t at = c.request.find("/api/mats/");
                const std::string name =
                    at == std::string::npos
                        ? ""
                        : c.request.substr(at + 10, c.request.find('/', at + 10) - at - 10);
                for (size_t k = 0; k < mats.size(); ++k)
                    if (mats[k].name == name) c.mat = static_cast<int>(k);
                c.pending = c.mat < 0 ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
                                      : "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                        "Cache-Control: no-cache\r\n\r\n";
            } else if (fds[base + i].revents & (POLLIN | POLLHUP | POLLERR)) {
                // A subscribed client has nothing more to say: what it sends is dropped, its end
                // closes the stream.
                ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(c.fd);
                    c.fd = -1;
                    continue;
                }
            }
            if (!flush(c)) {
                close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(clients, [](const std::unique_ptr<Client> &c) { return c->fd < 0; });
    }
}
