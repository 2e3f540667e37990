// What the benchmarks' own servers share: a non-blocking listening socket watched by an epoll
// descriptor, and the drop of a connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <unordered_map>

namespace qp::bench {

struct Listening {
  int listener = -1;  // -1 when the port could not be had
  int epoll = -1;
};

// Listens on `address` (host order, such as INADDR_LOOPBACK) and `port`, with `backlog`, and
// watches the socket for new connections.
inline Listening ListenAndWatch(uint32_t address, uint16_t port, int backlog) {
  Listening l;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(address);
  where.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return l;
  }
  l.listener = fd;
  l.epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(l.epoll, EPOLL_CTL_ADD, fd, &ev);
  return l;
}

// Watches a new connection for input and for the peer's hang-up.
inline void WatchConnection(int epoll, int fd) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.fd = fd;
  epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
}

// Stops watching `fd`, closes it and forgets its state.
template <typename Connection>
void Drop(int epoll, int fd, std::unordered_map<int, Connection>* connections) {
  epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  connections->erase(fd);
}

}  // namespace qp::bench
