// desktop_status through the development host beside bare GETs of the library
// summary on the same receiver's control listener. Fills 8 backup spaces with
// 100,000 resources each, starts their receivers through the host
// (ensure_backup_space_receiver on 127.0.0.1) and puts the Desktop session on the
// first (authorize_backup_space_desktop). A benchmark, not a test.
//   desktop_status_bench DEV_HOST [spaces] [rows] [calls]
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "generated_index.h"
#include "native_receiver/state/index_store.h"

// Handed to posix_spawn below, so the host inherits the folders that main sets with setenv.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace state = corvanta::native_receiver::state;
using nlohmann::json;

constexpr std::string_view kPhoneToken = "cvt_bench-phone-token-0123456789abcdefghijklmno";

// A body may arrive in several pieces, so each is appended; returning the full size tells libcurl
// to go on.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request on a fresh connection: the status and the body.
std::pair<long, std::string> request(const std::string& url, const std::vector<std::string>& headers,
                                     const std::string* body = nullptr) {
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  std::string reply;
  // Stays 0 unless the transfer completes, so callers that test for 200 also catch a refused
  // connection or a timeout.
  long status = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The star turns off any proxy named in the environment, which would otherwise stand between the
  // benchmark and loopback.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 900L);  // a start loads a whole index
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  // libcurl does not copy the body; the caller's string has to live until the transfer below is
  // done.
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return {status, reply};
}

// Returns what the shell command printed to standard output. The result is empty when the pipe
// cannot be opened, and the command's exit status is not passed on.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

struct Figures {
  double p50 = 0, p99 = 0;
};

// Times each call separately and sorts the times in milliseconds. With 200 calls, p50 is index 100
// and p99 index 198. A call that fails inside still counts as a sample.
template <typename Call>
Figures measure(int calls, Call&& call) {
  std::vector<double> samples;
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(samples);
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return std::fprintf(stderr, "usage: desktop_status_bench DEV_HOST [spaces] [rows] [calls]\n"), 2;
  std::string dev_host = argv[1];
  const int spaces = argc > 2 ? std::stoi(argv[2]) : 8;
  const std::size_t rows = argc > 3 ? std::stoul(argv[3]) : 100'000;
  const int calls = argc > 4 ? std::stoi(argv[4]) : 200;

  char pattern[] = "/tmp/corvanta-status-bench-XXXXXX";
  const fs::path work = ::mkdtemp(pattern);
  // Declared before HostStop, so it is destroyed after it: the host has ended by the time its
  // folders are deleted.
  struct RemoveWork {
    fs::path path;
    ~RemoveWork() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_work{work};
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, (work / name).c_str(), 1);
  }
  // Lies under the HOME set above, so the settings written here are found by a process that
  // inherits that variable, and the user's own library is left alone.
  const fs::path settings = work / "HOME" / "Pictures" / "Corvanta Library" / "settings";
  fs::create_directories(settings);

  json listed = json::array();
  // The text is made once and stored in every space. All spaces therefore hold the same rows and
  // accept the same phone token, which is why one token can question every control listener later
  // on.
  auto text = state::native_receiver_persist_to_json(corvanta::bench::generated_persist(rows, kPhoneToken));
  if (!text) return std::fprintf(stderr, "%s\n", text.error().c_str()), 1;
  for (int i = 1; i <= spaces; ++i) {
    const fs::path root = work / fmt::format("space-{}", i);
    fs::create_directories(root);
    if (auto stored = state::store_backup_space_receiver_index(root, *text); !stored) {
      return std::fprintf(stderr, "%s\n", stored.error().c_str()), 1;
    }
    // The id is what the host commands take, and the folder name is what the search for the
    // control listener compares: s1 belongs to space-1.
    listed.push_back({{"id", fmt::format("s{}", i)}, {"name", fmt::format("Space {}", i)}, {"path", root.string()}});
  }
  text->clear();
  // The stream is a temporary that closes at the end of this statement, so the settings are
  // completely written before the host is started.
  std::ofstream(settings / "desktop-settings.json") << json{{"backup_spaces", listed}}.dump();

  int out[2];
  if (::pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, over which the host prints its address and
  // token.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The host's error output goes to a file in the scratch folder, which keeps it out of the
  // printed table.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (work / "host.stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The list must end with a null pointer. posix_spawn takes pointers to non-const char, hence the
  // casts on the literals.
  std::vector<char*> args{dev_host.data(), const_cast<char*>("--host"), const_cast<char*>("127.0.0.1"), nullptr};
  pid_t host = -1;
  if (::posix_spawn(&host, dev_host.c_str(), &actions, nullptr, args.data(), environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  // Stops the host (and with it every receiver) on every way out.
  struct HostStop {
    pid_t pid;
    // Waits for the exit after asking for it, so no child is left behind and nothing in the host
    // still writes when RemoveWork runs.
    ~HostStop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } host_stop{host};
  ::close(out[1]);
  // The parent has closed its own write end, so if the host exits without printing a line the read
  // below meets the end of the pipe instead of blocking forever.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  // With exceptions turned off, bad or empty text gives a discarded value, which is not an object
  // and so takes the error return.
  const json printed = json::parse(line, nullptr, false);
  if (!printed.is_object()) return std::fprintf(stderr, "the host printed no address\n"), 1;
  const std::string base = printed["url"];
  const std::string bearer = "Authorization: Bearer " + printed["token"].get<std::string>();
  // Calls a host command by name with the bearer token the host printed. The body is a local
  // string, which is enough because request returns only after the transfer.
  auto invoke = [&](const std::string& name, const json& payload) {
    const std::string body = payload.dump();
    return request(base + "/invoke/" + name, {bearer, "Content-Type: application/json"}, &body);
  };

  // Every receiver has to be up before the session is authorized and the sockets are listed; a
  // single failure ends the run.
  for (int i = 1; i <= spaces; ++i) {
    auto [status, reply] = invoke("ensure_backup_space_receiver", {{"spaceId", fmt::format("s{}", i)}});
    if (status != 200) return std::fprintf(stderr, "ensure s%d: %s\n", i, reply.c_str()), 1;
  }
  if (auto [status, reply] = invoke("authorize_backup_space_desktop", {{"spaceId", "s1"}}); status != 200) {
    return std::fprintf(stderr, "authorize: %s\n", reply.c_str()), 1;
  }

  // The first space's control listener: the host's loopback listener that is
  // neither its own nor a receiver's public port.
  const std::string own_port = base.substr(base.rfind(':') + 1);
  // Lists listening TCP sockets with numeric ports and their processes, without a header. The
  // comma after the process id keeps 123 from matching 1234.
  const std::string sockets = run(fmt::format("ss -ltnpH | grep 'pid={},'", host));
  std::vector<int> ports;
  constexpr std::string_view kLoopback = "127.0.0.1:";
  for (std::size_t at = sockets.find(kLoopback); at != std::string::npos; at = sockets.find(kLoopback, at + 1)) {
    const int port = std::atoi(sockets.c_str() + at + kLoopback.size());
    if (std::to_string(port) != own_port && (port < 8765 || port > 8795)) ports.push_back(port);
  }
  // Control ports are picked by the system at each start, in start order more
  // often than not; ask each for its backup root to find the first space's.
  std::string control;
  for (int port : ports) {
    const std::string url = fmt::format("http://127.0.0.1:{}/api/v1/library/summary", port);
    auto [status, reply] = request(url, {"Authorization: Bearer " + std::string(kPhoneToken)});
    // Comparing the end of the path is exact enough for more than nine spaces: "space-11" does not
    // end with "space-1".
    if (status == 200 && json::parse(reply, nullptr, false).value("backup_root", "").ends_with("space-1")) control = url;
  }
  if (control.empty()) return std::fprintf(stderr, "no control listener found\n"), 1;

  // Both measurements open a new connection for each call, so that cost is on both sides and the
  // difference lies in the way through the host and the work of the command.
  const Figures status = measure(calls, [&] {
    if (invoke("desktop_status", json::object()).first != 200) std::fprintf(stderr, "desktop_status failed\n");
  });
  const Figures bare = measure(calls, [&] {
    if (request(control, {"Authorization: Bearer " + std::string(kPhoneToken)}).first != 200) {
      std::fprintf(stderr, "summary failed\n");
    }
  });
  std::printf("%d spaces of %zu resources, %d calls each, ms\n", spaces, rows, calls);
  std::printf("%-40s %8s %8s\n", "", "p50", "p99");
  std::printf("%-40s %8.2f %8.2f\n", "desktop_status via the dev host", status.p50, status.p99);
  std::printf("%-40s %8.2f %8.2f\n", "bare GET /api/v1/library/summary", bare.p50, bare.p99);

  return 0;
}
