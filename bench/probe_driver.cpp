// Drives an HTTP endpoint with many requests in flight, for the baselines of
// headless_bench.sh: fetches every address of a file (one per line) with `concurrency`
// transfers at once over libcurl's multi interface, and counts the bodies that hold `marker`.
//
//   probe_driver CONCURRENCY FILE MARKER
//
// Prints: requests, bodies with the marker, seconds.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Transfer {
  std::string url;
  std::string body;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: probe_driver CONCURRENCY FILE MARKER\n");
    return 2;
  }
  const int concurrency = std::stoi(argv[1]);
  const std::string marker = argv[3];
  std::vector<std::string> urls;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) urls.push_back(line);
  }
  curl_global_init(CURL_GLOBAL_ALL);
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(concurrency));
  size_t next = 0;
  int running = 0;
  size_t done = 0;
  size_t marked = 0;
  auto add = [&] {
    auto* t = new Transfer{urls[next++], {}};
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    curl_multi_add_handle(multi, easy);
  };
  auto start = std::chrono::steady_clock::now();
  while (next < urls.size() && static_cast<int>(next) < concurrency) add();
  do {
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      ++done;
      if (t->body.find(marker) != std::string::npos) ++marked;
      curl_multi_remove_handle(multi, msg->easy_handle);
      curl_easy_cleanup(msg->easy_handle);
      delete t;
      if (next < urls.size()) add();
    }
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (done < urls.size());
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %zu %.3f\n", done, marked, seconds);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return 0;
}
