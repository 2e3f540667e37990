// Two shards of one list, scraped by a real Prometheus: every site counted once, and the down
// sites exactly those the fixture made down. Everything listens on loopback, in a temporary
// folder; where Prometheus cannot run, the test fails and says why.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::Script;

// With sites down where i % 7 == 0 (0, 7, …, 994), 143 of the 1000 are down.
constexpr int kSites = 1000;

// A child process with stdout and stderr in files; killed (SIGTERM, then SIGKILL) when it goes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const fs::path& log,
        const fs::path& home) {
    // The child sends both streams into the log and sets HOME to the test's folder, so the
    // program's own files stay inside it. execvp searches PATH, and the child exits 127 if the
    // program cannot be started.
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("HOME", home.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Child() {
    // A pid of 0 or below means fork failed, so there is nothing to stop.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The child gets up to 100 polls of 50 ms (5 s) to end after SIGTERM, then SIGKILL and a
    // blocking wait reap it.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // WNOHANG returns 0 while the child lives. Once it has ended, waitpid reaps it and returns the
  // pid, so Running reports false from then on.
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The function binds port 0 on loopback, reads the port the system assigned, and closes the
// socket, so the number is free at the moment it returns.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

size_t Keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The JSON answer of a Prometheus instant query; "" when none came.
std::string Query(int port, const std::string& promql) {
  CURL* curl = curl_easy_init();
  // PromQL holds spaces, parentheses, braces and quotes, so it is percent-escaped before going
  // into the query string.
  char* escaped = curl_easy_escape(curl, promql.c_str(), static_cast<int>(promql.size()));
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/api/v1/query?query=" + escaped;
  curl_free(escaped);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok ? body : std::string();
}

// The single value of a scalar-like vector answer ("[<time>,\"1000\"]"), -1 when none.
long long SingleValue(const std::string& answer) {
  // For an answer holding "value":[1700000000.1,"1000"], the search skips to the text after the
  // comma and quote, and atoll reads 1000, stopping at the closing quote. An empty result has no
  // "value" and gives -1.
  const size_t at = answer.find("\"value\":[");
  if (at == std::string::npos) return -1;
  const size_t quote = answer.find(",\"", at);
  if (quote == std::string::npos) return -1;
  return std::atoll(answer.c_str() + quote + 2);
}

// Every "address" label value in the answer.
std::set<std::string> Addresses(const std::string& answer) {
  std::set<std::string> found;
  const std::string key = "\"address\":\"";
  // Each match is advanced past the key, its value runs up to the next quote, and the following
  // search starts from there.
  for (size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at)) {
    at += key.size();
    found.insert(answer.substr(at, answer.find('"', at) - at));
  }
  return found;
}

TEST(PrometheusShardsTest, TwoShardsScrapedAsOne) {
  // The shell's command -v exits 0 only when prometheus is on PATH.
  ASSERT_EQ(std::system("command -v prometheus > /dev/null"), 0)
      << "Prometheus is missing: install Debian's prometheus package (scripts/install-deps.sh)";
  // The process id keeps concurrent runs apart, and remove_all clears anything left by an earlier
  // run with the same id.
  const fs::path dir =
      fs::temp_directory_path() / ("qp-prometheus-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  // Declared before the processes, so it goes after they have ended.
  struct RemoveAtEnd {
    fs::path path;
    ~RemoveAtEnd() { fs::remove_all(path); }
  } removeAtEnd{dir};

  // The sites: every 7th answers 503.
  test::TestServer sites([](const test::ReceivedRequest& r) {
    return Script().Send(r.target.starts_with("/down/")
                             ? HttpResponse("HTTP/1.1 503 Service Unavailable", {}, "")
                             : HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
  });
  std::string list;
  std::set<std::string> down;
  for (int i = 0; i < kSites; ++i) {
    const std::string address = sites.Url((i % 7 == 0 ? "/down/" : "/up/") + std::to_string(i));
    list += address + "\n";
    if (i % 7 == 0) down.insert(address);
  }
  std::ofstream(dir / "sites.txt") << list;

  // Each shard gets its own metrics port and takes part 1/2 or 2/2 of the same list.
  const int ports[2] = {FreePort(), FreePort()};
  std::vector<std::unique_ptr<Child>> shards;
  for (int shard = 1; shard <= 2; ++shard) {
    shards.push_back(std::make_unique<Child>(
        QP_BINARY,
        std::vector<std::string>{"--headless", "--no-history", "--sites",
                                 (dir / "sites.txt").string(), "--shard",
                                 std::to_string(shard) + "/2", "--metrics",
                                 "127.0.0.1:" + std::to_string(ports[shard - 1]), "--interval",
                                 "5", "--threads", "100", "--timeout", "5"},
        dir / ("shard" + std::to_string(shard) + ".log"), dir / "home"));
  }

  const int prometheusPort = FreePort();
  // Both shard ports are scraped every second, with a one-second timeout.
  std::ofstream(dir / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
      << "scrape_configs:\n  - job_name: qilvan-pelorin\n    static_configs:\n"
      << "      - targets: ['127.0.0.1:" << ports[0] << "', '127.0.0.1:" << ports[1] << "']\n";
  auto prometheus = std::make_unique<Child>("prometheus", std::vector<std::string>
                   {"--config.file=" + (dir / "prometheus.yml").string(),
                    "--storage.tsdb.path=" + (dir / "data").string(),
                    "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                   dir / "prometheus.log", dir / "home");

  // Both shards scraped, every site checked: count(qp_site_up) reaches the whole list.
  long long count = -1;
  // The loop polls every 500 ms for at most 90 s. It stops once at least kSites series exist and
  // both targets are up. Each round requires Prometheus to be still running and shows its log if
  // it is not.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < end) {
    count = SingleValue(Query(prometheusPort, "count(qp_site_up)"));
    if (count >= kSites && SingleValue(Query(prometheusPort, "count(up == 1)")) == 2) break;
    ASSERT_TRUE(prometheus->Running()) << "Prometheus ended:\n" << ReadFile(dir / "prometheus.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Exactly kSites series are required, not just at least; a site counted by both shards would
  // push the count above it.
  ASSERT_EQ(count, kSites) << "shard 1:\n" << ReadFile(dir / "shard1.log") << "shard 2:\n"
                           << ReadFile(dir / "shard2.log") << "prometheus:\n"
                           << ReadFile(dir / "prometheus.log");
  // No site twice: as many addresses as series, and both shards hold some.
  EXPECT_EQ(SingleValue(Query(prometheusPort, "count(count by (address) (qp_site_up))")), kSites);
  EXPECT_EQ(SingleValue(Query(prometheusPort, "sum(qp_sites)")), kSites);
  // Each shard must hold more than 250 sites, so neither one took nearly the whole list.
  EXPECT_GT(SingleValue(Query(prometheusPort, "min(qp_sites)")), kSites / 4);
  // The down sites are exactly the fixture's.
  EXPECT_EQ(Addresses(Query(prometheusPort, "qp_site_up == 0")), down);
  EXPECT_EQ(Addresses(Query(prometheusPort, "qp_site_failure_reason{reason=\"status\"}")), down);
}

}  // namespace
}  // namespace qp
