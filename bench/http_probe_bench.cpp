// Status probe benchmark.
//
//   build/bench/http_probe_bench [probes]
//
// Runs `probes` (default 10,000) status probes against the loopback test server with 200, 1,000
// and 2,000 of them in flight at once, the way the monitor runs them: that many threads, each
// owning one HttpRequest and calling Reset and ProbeStatus in turn. The server answers "200 OK"
// and closes, so every probe opens a fresh connection. Each setting runs in a process of its
// own, so the figures of one do not carry over to the next; they include the server, which runs
// in the same process.
//
// Reports probes per second, CPU seconds (user + system) and peak resident memory; then the
// resident memory one request adds while 2,000 wait on a site that never answers.
// Target at 1,000 in flight: at least 4,000 probes/s, peak memory under 300 MiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "test_server.h"

namespace {

double CpuSeconds(const rusage& usage) {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void RunOnce(int inFlight, int probes) {
  qp::test::TestServer server;
  server.SetScript(qp::test::Script()
                       .Send(qp::test::HttpResponse("HTTP/1.1 200 OK", {"Connection: close"}, "ok"))
                       .Close());
  server.SetRecording(false);
  const std::string address = server.Url("/status");

  std::atomic<int> next{0};
  std::atomic<int> answered{0};
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> checks;
  checks.reserve(inFlight);
  for (int i = 0; i < inFlight; ++i) {
    checks.emplace_back([&] {
      qp::HttpRequest request;
      while (next.fetch_add(1) < probes) {
        request.Reset();
        std::string url = address;
        if (request.ProbeStatus(&url, false, 10) == 200) answered.fetch_add(1);
      }
    });
  }
  for (auto& check : checks) check.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);

  std::printf("%5d in flight: %d probes (%d answered 200) in %.2f s = %.0f probes/s, "
              "CPU %.2f s, peak memory %.1f MiB\n",
              inFlight, probes, answered.load(), seconds, probes / seconds,
              CpuSeconds(after) - CpuSeconds(before), after.ru_maxrss / 1024.0);
  std::fflush(stdout);
}

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What one request costs while it waits for a site that does not answer, without the thread
// of its check.
void MeasureHeldRequests(int count) {
  qp::test::TestServer server;
  server.SetScript(qp::test::Script());
  const std::string address = server.Url("/silent");
  {
    qp::HttpRequest warm;  // starts the loop and loads what libcurl loads once
    std::string url = address;
    warm.Open("GET", &url, true);
    warm.Send();
  }
  while (server.OpenConnections() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long before = ResidentKiB();
  std::vector<qp::HttpRequest> requests(count);
  for (qp::HttpRequest& request : requests) {
    std::string url = address;
    request.Open("GET", &url, true);
    request.Send();
  }
  while (server.OpenConnections() < static_cast<size_t>(count)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const long after = ResidentKiB();
  std::printf("%5d requests held open: %.1f KiB each (client and server side of the loopback)\n",
              count, static_cast<double>(after - before) / count);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int probes = argc > 1 ? std::atoi(argv[1]) : 10000;
  RaiseOpenFileLimit();
  for (int inFlight : {200, 1000, 2000}) {
    // A fresh process per setting: peak memory is a high-water mark of the whole process.
    pid_t child = fork();
    if (child == 0) {
      RunOnce(inFlight, probes);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  if (fork() == 0) {
    MeasureHeldRequests(2000);
    std::_Exit(0);
  }
  int status = 0;
  wait(&status);
  return 0;
}
