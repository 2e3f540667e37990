// A loopback HTTP server of sites that misbehave with their bodies, for memory_bench.sh.
//
//   hostile_server PORT
//
// By the first part of the path:
//   /ok/...       a small page that holds "needle"
//   /chunked/...  an endless chunked body
//   /length/...   an endless body under a Content-Length of 1 TB
//   /bomb/...     a gzip bomb: 1 GiB of zeros compressed to about 1 MB
//   /big/...      a 40 MB page (the phrase is not in it)
// Bodies are made as the client reads them, so the server itself stays small. One thread, epoll;
// it runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_server.h"

namespace {

enum class Body { kSmall, kChunked, kLength, kBomb, kBig };

struct Connection {
  std::string in;
  std::string out;  // bytes ready to go
  size_t outSent = 0;
  bool answering = false;
  Body body = Body::kSmall;
  uint64_t bodyLeft = 0;  // for the bodies made as they go
};

const std::string kFiller(64 << 10, 'a');

std::string MakeBomb() {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  for (int i = 0; i < 1024; ++i) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(zeros.size());
    const int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = buffer.data();
      zs.avail_out = static_cast<uInt>(buffer.size());
      deflate(&zs, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

void Answer(Connection& c, const std::string& bomb) {
  const size_t start = c.in.find(' ') + 1;
  const std::string path = c.in.substr(start, c.in.find(' ', start) - start);
  c.answering = true;
  if (path.rfind("/chunked/", 0) == 0) {
    c.body = Body::kChunked;
    c.out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
  } else if (path.rfind("/length/", 0) == 0) {
    c.body = Body::kLength;
    c.bodyLeft = uint64_t{1} << 40;
    c.out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1099511627776\r\n\r\n";
  } else if (path.rfind("/bomb/", 0) == 0) {
    c.body = Body::kBomb;
    c.out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
        "Content-Length: " +
        std::to_string(bomb.size()) + "\r\n\r\n" + bomb;
  } else if (path.rfind("/big/", 0) == 0) {
    c.body = Body::kBig;
    c.bodyLeft = uint64_t{40} << 20;
    c.out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
            std::to_string(c.bodyLeft) + "\r\n\r\n";
  } else {
    const std::string page = "<html><body>a healthy page with the needle in it</body></html>";
    c.out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
            std::to_string(page.size()) + "\r\n\r\n" + page;
  }
}

// Tops the outgoing bytes up from the body made as it goes; false when nothing more will come.
bool Refill(Connection& c) {
  if (c.outSent < c.out.size()) return true;
  c.out.clear();
  c.outSent = 0;
  switch (c.body) {
    case Body::kChunked: {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", kFiller.size());
      c.out = size + kFiller + "\r\n";
      return true;
    }
    case Body::kLength:
    case Body::kBig:
      if (c.bodyLeft == 0) return false;
      c.out.assign(kFiller, 0, static_cast<size_t>(std::min<uint64_t>(c.bodyLeft, kFiller.size())));
      c.bodyLeft -= c.out.size();
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace bench = qp::bench;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hostile_server PORT\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const std::string bomb = MakeBomb();
  const bench::Listening listening =
      bench::ListenAndWatch(INADDR_LOOPBACK, static_cast<uint16_t>(std::atoi(argv[1])), 8192);
  if (listening.listener < 0) {
    std::perror("hostile_server");
    return 1;
  }
  const int listener = listening.listener;
  const int epoll = listening.epoll;
  std::unordered_map<int, Connection> connections;
  auto drop = [&](int fd) { bench::Drop(epoll, fd, &connections); };
  std::vector<epoll_event> events(1024);
  char buffer[16384];
  for (;;) {
    const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (int client;
             (client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          connections[client] = Connection();
          bench::WatchConnection(epoll, client);
        }
        continue;
      }
      auto it = connections.find(fd);
      if (it == connections.end()) continue;
      Connection& c = it->second;
      if (events[i].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
        drop(fd);
        continue;
      }
      if (!c.answering && (events[i].events & EPOLLIN)) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
          drop(fd);
          continue;
        }
        c.in.append(buffer, static_cast<size_t>(got));
        if (c.in.find("\r\n\r\n") == std::string::npos) continue;
        Answer(c, bomb);
        epoll_event e{};
        e.events = EPOLLOUT | EPOLLRDHUP;
        e.data.fd = fd;
        epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &e);
      }
      bool open = true;
      while (open && Refill(c)) {
        const ssize_t sent =
            send(fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
        if (sent < 0) {
          if (errno != EAGAIN) open = false;
          break;
        }
        c.outSent += static_cast<size_t>(sent);
      }
      if (!open || (c.answering && !Refill(c))) drop(fd);
    }
  }
}
