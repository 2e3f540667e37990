// The /metrics endpoint at scale, on the real board and server code.
//
//   metrics_bench scrape SITES N
//       fills a board of SITES sites (one in ten abnormal), serves it on loopback, and while a
//       thread records 5,000 checks a second as the monitor would, scrapes it N times over HTTP
//       as Prometheus asks (OpenMetrics, gzip). Prints the scrape time (min, median, max), the
//       text's size raw and compressed, the parts of a scrape measured alone (rendering, gzip at
//       level 1), and the longest a check waited to record its verdict with and without scrapes
//       under way.
//   metrics_bench serve SITES SECONDS PORT
//       the same board and recording on 127.0.0.1:PORT for SECONDS, for a real Prometheus to
//       scrape (bench/metrics_bench.sh); prints the longest record wait at the end.
//   metrics_bench dump SITES FILE
//       writes the same board's text (the older text format) to FILE, for a static server to
//       serve beside it as the peer.
#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/metrics_server.h"
#include "metrics/metrics_board.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> Addresses(int sites) {
  std::vector<std::string> addresses;
  addresses.reserve(sites);
  for (int i = 0; i < sites; ++i) {
    // About the length of real addresses: 35-45 bytes, a few with Chinese names.
    addresses.push_back(i % 50 == 0 ? "https://网站" + std::to_string(i) + ".例子.中国/首页"
                                    : "https://www.site" + std::to_string(i) + ".example-" +
                                          std::to_string(i % 97) + ".com/index.html");
  }
  return addresses;
}

qp::SiteSample Sample(int i, int64_t now) {
  qp::SiteSample s;
  s.ok = i % 10 != 0;
  s.status = s.ok ? 200 : 503;
  s.ms = 20 + i % 900;
  s.unixMs = now;
  s.reason = s.ok ? "" : (i % 20 == 0 ? "timeout" : "status");
  return s;
}

// Records `rate` checks a second until `stop`; keeps the longest single Record call.
class Recorder {
 public:
  Recorder(qp::MetricsBoard& board, int sites, int rate) : board_(board) {
    thread_ = std::thread([this, sites, rate] {
      const auto step = std::chrono::nanoseconds(1000000000LL / rate);
      auto next = Clock::now();
      for (int i = 0; !stop_; ++i) {
        const auto start = Clock::now();
        board_.Record(i % sites, Sample(i, UnixMs()));
        const double ms = Ms(Clock::now() - start);
        if (ms > worstMs_.load()) worstMs_ = ms;
        next += step;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Recorder() {
    stop_ = true;
    thread_.join();
  }
  double TakeWorstMs() { return worstMs_.exchange(0); }

 private:
  qp::MetricsBoard& board_;
  std::atomic<bool> stop_{false};
  std::atomic<double> worstMs_{0};
  std::thread thread_;
};

size_t Keep(char*, size_t size, size_t count, void* user) {
  *static_cast<size_t*>(user) += size * count;
  return size * count;
}

std::unique_ptr<qp::MetricsBoard> FilledBoard(int sites) {
  auto board = std::make_unique<qp::MetricsBoard>(Addresses(sites), qp::BoardInfo{"bench", "", 1, 1});
  const int64_t now = UnixMs();
  for (int i = 0; i < sites; ++i) board->Record(i, Sample(i, now));
  board->SetRefreshIntervalMs(100000);
  return board;
}

int Scrape(int sites, int scrapes) {
  auto board = FilledBoard(sites);
  std::string error;
  auto server = qp::MetricsServer::Start(
      "127.0.0.1:0", [&board](qp::ExpositionFormat f) { return board->Render(f); }, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Recorder recorder(*board, sites, 5000);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double quietWorst = recorder.TakeWorstMs();

  // The parts alone.
  auto start = Clock::now();
  const std::string text = board->Render(qp::ExpositionFormat::kOpenMetrics);
  const double renderMs = Ms(Clock::now() - start);
  start = Clock::now();
  uLongf packedSize = compressBound(text.size());
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef*>(text.data()), text.size(), 1);
  const double gzipMs = Ms(Clock::now() - start);

  std::vector<double> times;
  size_t wire = 0;
  recorder.TakeWorstMs();
  const std::string url = "http://" + server->Address() + "/metrics";
  for (int i = 0; i < scrapes; ++i) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(
        nullptr, "Accept: application/openmetrics-text;version=1.0.0,text/plain;q=0.5");
    wire = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // raw bytes: as they cross the wire
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_slist* gzip = curl_slist_append(headers, "Accept-Encoding: gzip");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, gzip);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &wire);
    start = Clock::now();
    curl_easy_perform(curl);
    times.push_back(Ms(Clock::now() - start));
    curl_slist_free_all(gzip);
    curl_easy_cleanup(curl);
  }
  const double busyWorst = recorder.TakeWorstMs();
  std::sort(times.begin(), times.end());
  std::printf("sites %d, scrapes %d (OpenMetrics, gzip, 5,000 checks/s recorded meanwhile)\n",
              sites, scrapes);
  std::printf("scrape ms: min %.0f, median %.0f, max %.0f\n", times.front(),
              times[times.size() / 2], times.back());
  std::printf("text %.1f MiB, on the wire %.2f MiB (%.1f%%)\n", text.size() / 1048576.0,
              wire / 1048576.0, 100.0 * wire / text.size());
  std::printf("alone: render %.0f ms, gzip -1 %.0f ms (%.0f%% of the median scrape together)\n",
              renderMs, gzipMs, 100.0 * (renderMs + gzipMs) / times[times.size() / 2]);
  std::printf("longest record wait: %.2f ms without scrapes, %.2f ms with\n", quietWorst,
              busyWorst);
  return 0;
}

int Serve(int sites, int seconds, int port) {
  auto board = FilledBoard(sites);
  std::string error;
  auto server = qp::MetricsServer::Start(
      "127.0.0.1:" + std::to_string(port),
      [&board](qp::ExpositionFormat f) { return board->Render(f); }, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Recorder recorder(*board, sites, 5000);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::printf("longest record wait while served: %.2f ms\n", recorder.TakeWorstMs());
  return 0;
}

int Dump(int sites, const char* path) {
  auto board = FilledBoard(sites);
  const std::string text = board->Render(qp::ExpositionFormat::kPrometheus);
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return 1;
  std::fwrite(text.data(), 1, text.size(), file);
  return std::fclose(file) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "scrape" && argc == 4) return Scrape(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "dump" && argc == 4) return Dump(std::atoi(argv[2]), argv[3]);
  if (mode == "serve" && argc == 5) {
    return Serve(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  std::fprintf(stderr,
               "usage: metrics_bench scrape SITES N | serve SITES SECONDS PORT | dump SITES FILE\n");
  return 2;
}
