// A throwaway PostgreSQL server for tests: a fresh cluster in a temporary directory, run by an
// unprivileged user (tests may run as root, which the server refuses), listening on a free
// loopback port and a socket inside that directory only. The server dies with the test process
// and is stopped, and its directory removed, when the object goes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolmek::testing {

class PgTestServer {
 public:
  static constexpr const char* kUser = "tolmek";
  static constexpr const char* kPassword = "pw-Zq81-never-printed";
  // The certificate of a TLS server names this host only.
  static constexpr const char* kCertHost = "db.invalid";

  PgTestServer() = default;
  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;
  ~PgTestServer() { stop(); }

  // The directory holding initdb and postgres (the newest installed major version), or "".
  static std::string find_bin_dir() {
    std::string best;
    int best_version = -1;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
      const std::string bin = entry.path().string() + "/bin";
      int version = std::atoi(entry.path().filename().c_str());
      if (version > best_version && ::access((bin + "/initdb").c_str(), X_OK) == 0 &&
          ::access((bin + "/postgres").c_str(), X_OK) == 0) {
        best = bin;
        best_version = version;
      }
    }
    return best;
  }

  // Makes the cluster and starts the server, with TLS when asked (a self-signed certificate for
  // kCertHost, plus an unrelated one at other_cert_path()). Returns "" or what went wrong.
  std::string start(bool tls) {
    bin_ = find_bin_dir();
    if (bin_.empty()) return "PostgreSQL server binaries not found under /usr/lib/postgresql";
    if (std::string error = choose_account(); !error.empty()) return error;
    char pattern[] = "/tmp/tolmek-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return "cannot make a temporary directory";
    dir_ = pattern;
    if (::chown(dir_.c_str(), uid_, gid_) != 0)
      return "cannot hand the directory to the server user";
    std::ofstream(dir_ + "/pw") << kPassword << "\n";
    give_away(dir_ + "/pw", 0600);
    if (run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", kUser, "--pwfile=" + dir_ + "/pw", "-A",
             "scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
            true) != 0) {
      return "initdb failed: " + log();
    }
    if (tls) {
      if (std::string error = make_certificates(); !error.empty()) return error;
    }
    // The port was free a moment ago; another process may take it first, so try again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = free_port();
      if (std::string error = launch(tls); error.empty()) return "";
      stop_process();
    }
    return "the server did not start: " + log();
  }

  // Stops the server (fast shutdown) and removes its directory.
  void stop() {
    stop_process();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      dir_.clear();
    }
  }

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string cert_path() const { return dir_ + "/server.crt"; }
  std::string other_cert_path() const { return dir_ + "/other.crt"; }

  // A key=value connection text for the test user; extra settings are appended (later keys win).
  std::string conninfo(const std::string& extra = "") const {
    std::string text = "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + kUser +
                       " password=" + kPassword + " dbname=postgres connect_timeout=10";
    return extra.empty() ? text : text + " " + extra;
  }

  // The server log and the output of the tools run so far.
  std::string log() const {
    std::ifstream in(dir_ + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A loopback port that nothing listens on right now.
  static int free_port() {
    int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = -1;
    if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(socket_fd);
    return port;
  }

 private:
  std::string choose_account() {
    if (::geteuid() != 0) {  // an ordinary user runs the server as itself
      uid_ = ::getuid();
      gid_ = ::getgid();
      switch_user_ = false;
      return "";
    }
    for (const char* name : {"postgres", "nobody"}) {
      if (const passwd* entry = ::getpwnam(name)) {
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        switch_user_ = true;
        return "";
      }
    }
    return "no unprivileged user (postgres or nobody) to run the server";
  }

  void give_away(const std::string& path, mode_t mode) const {
    if (::chown(path.c_str(), uid_, gid_) != 0 || ::chmod(path.c_str(), mode) != 0) {
      std::ofstream(dir_ + "/server.log", std::ios::app) << "cannot hand over " << path << "\n";
    }
  }

  // Forks and runs argv (absolute program path) with a fixed environment, output appended to the
  // log; as the server user when as_server_user. Returns the child's pid, or -1.
  pid_t spawn(const std::vector<std::string>& argv, bool as_server_user, bool die_with_parent) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    static char path_env[] = "PATH=/usr/bin:/bin";
    static char lang_env[] = "LC_ALL=C";
    static char tz_env[] = "TZ=UTC";
    char* env[] = {path_env, lang_env, tz_env, nullptr};
    const int log_fd =
        ::open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const bool switch_user = as_server_user && switch_user_;
    const pid_t pid = ::fork();
    if (pid == 0) {  // only async-signal-safe calls until exec
      if (log_fd < 0 || null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(log_fd, 1) < 0 ||
          ::dup2(log_fd, 2) < 0 || ::chdir(dir_.c_str()) != 0) {
        ::_exit(126);
      }
      if (switch_user &&
          (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) {
        ::_exit(126);
      }
      // Set after the user switch, which would clear it.
      if (die_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent)) {
        ::_exit(126);
      }
      ::execve(args[0], args.data(), env);
      ::_exit(127);
    }
    if (log_fd >= 0) ::close(log_fd);
    if (null_fd >= 0) ::close(null_fd);
    return pid;
  }

  // Runs a tool to its end; its exit status, or -1.
  int run(const std::vector<std::string>& argv, bool as_server_user) {
    const pid_t pid = spawn(argv, as_server_user, false);
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string make_certificates() {
    const std::string openssl = ::access("/usr/bin/openssl", X_OK) == 0 ? "/usr/bin/openssl" : "";
    if (openssl.empty()) return "openssl not found (scripts/install-deps.sh installs it)";
    const std::pair<const char*, const char*> certificates[] = {{"server", kCertHost},
                                                                {"other", "other.invalid"}};
    for (const auto& [name, host] : certificates) {
      const std::string base = dir_ + "/" + name;
      if (run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-keyout", base + ".key", "-out", base + ".crt", "-days", "2", "-subj",
               std::string("/CN=") + host, "-addext", std::string("subjectAltName=DNS:") + host},
              false) != 0) {
        return "openssl could not make a certificate: " + log();
      }
      give_away(base + ".key", 0600);
      give_away(base + ".crt", 0644);
    }
    return "";
  }

  std::string launch(bool tls) {
    std::vector<std::string> argv = {bin_ + "/postgres",
                                     "-D",
                                     dir_ + "/data",
                                     "-p",
                                     std::to_string(port_),
                                     "-k",
                                     dir_,
                                     "-c",
                                     "listen_addresses=127.0.0.1",
                                     "-c",
                                     "fsync=off",
                                     "-c",
                                     "synchronous_commit=off",
                                     "-c",
                                     "full_page_writes=off",
                                     "-c",
                                     "shared_buffers=16MB",
                                     "-c",
                                     "max_connections=20"};
    if (tls) {
      for (const std::string& setting : {std::string("ssl=on"), "ssl_cert_file=" + cert_path(),
                                         "ssl_key_file=" + dir_ + "/server.key"}) {
        argv.insert(argv.end(), {"-c", setting});
      }
    }
    pid_ = spawn(argv, true, true);
    if (pid_ < 0) return "fork failed";
    const std::string probe = "host=127.0.0.1 port=" + std::to_string(port_) +
                              " dbname=postgres connect_timeout=2 sslmode=disable";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "the server exited";
      }
      if (PQping(probe.c_str()) == PQPING_OK) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "the server did not answer in time";
  }

  void stop_process() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);  // fast shutdown: ends sessions, writes nothing it need not
    int status = 0;
    for (int waited = 0; waited < 300; ++waited) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string bin_;
  std::string dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool switch_user_ = false;
  int port_ = -1;
  pid_t pid_ = -1;
};

}  // namespace tolmek::testing
