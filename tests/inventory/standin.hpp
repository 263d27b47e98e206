// Starts the stand-in NetBox (tests/support/netbox_standin.py) as a child process on a free
// port and stops it when the object goes; the tests read its URL, token and CA from it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace wiremap::testing {

class StandIn {
 public:
  // `args` are the script's options, e.g. {"--devices", "20", "--faults", "{...}"}.
  explicit StandIn(std::vector<std::string> args = {}) {
    std::string script = std::string(WIREMAP_TEST_DATA) + "/../../support/netbox_standin.py";
    std::vector<std::string> argv_strings = {"python3", script};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start python3");

    // The script prints NAME=value lines once it listens; the last one we need is the CA.
    FILE* lines = fdopen(out[0], "r");
    char buffer[4096];
    while ((url.empty() || token.empty() || ca_path.empty() ||
            (wants(args, "--proxy") && proxy.empty())) &&
           std::fgets(buffer, sizeof buffer, lines)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      take(line, "NETBOX_URL=", url);
      take(line, "NETBOX_TOKEN=", token);
      take(line, "SSL_CERT_FILE=", ca_path);
      take(line, "HTTPS_PROXY=", proxy);
    }
    std::fclose(lines);
    if (url.empty() || ca_path.empty()) throw std::runtime_error("stand-in did not start");
    port = url.substr(url.rfind(':') + 1);
  }

  ~StandIn() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::string url;  // https://127.0.0.1:<port>
  std::string port;
  std::string token;    // the v1 token it accepts
  std::string ca_path;  // the CA that signed its certificate
  std::string proxy;    // with --proxy: the CONNECT proxy's URL

 private:
  static bool wants(const std::vector<std::string>& args, const std::string& flag) {
    for (const auto& a : args) {
      if (a == flag) return true;
    }
    return false;
  }
  static void take(const std::string& line, const std::string& prefix, std::string& into) {
    if (line.rfind(prefix, 0) == 0) into = line.substr(prefix.size());
  }

  pid_t pid_ = 0;
};

}  // namespace wiremap::testing
