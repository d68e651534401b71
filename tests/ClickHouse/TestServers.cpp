#include "TestServers.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

bool Required() {
  const char* required = getenv("QRLOG_CLICKHOUSE_REQUIRED");
  return required && *required;
}

std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
  std::map<std::string, std::string> vars;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

bool FromEnvFile(const std::string& path, TestServers& out, std::string& why) {
  auto vars = ReadEnvFile(path);
  int n = atoi(vars["QRLOG_CLICKHOUSE_SERVERS"].c_str());
  if (n <= 0) {
    why = path + " names no servers";
    return false;
  }
  for (int i = 1; i <= n; ++i) {
    std::string k = std::to_string(i);
    TestServer s;
    s.url = vars["QRLOG_CLICKHOUSE_URL_" + k];
    s.httpPort = atoi(vars["QRLOG_CLICKHOUSE_HTTP_PORT_" + k].c_str());
    s.httpsPort = atoi(vars["QRLOG_CLICKHOUSE_HTTPS_PORT_" + k].c_str());
    s.nativePort = atoi(vars["QRLOG_CLICKHOUSE_NATIVE_PORT_" + k].c_str());
    out.servers.push_back(s);
  }
  out.cluster = vars["QRLOG_CLICKHOUSE_CLUSTER"];
  out.user = vars["QRLOG_CLICKHOUSE_USER"];
  out.password = vars["QRLOG_CLICKHOUSE_PASSWORD"];
  out.reader = vars["QRLOG_CLICKHOUSE_READER"];
  out.caFile = vars["QRLOG_CLICKHOUSE_CA"];
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t ownServers = 0;

void StopOwnServers() {
  if (ownServers <= 0) return;
  kill(ownServers, SIGTERM);
  int status = 0;
  waitpid(ownServers, &status, 0);
  ownServers = 0;
}

// scripts/clickhouse serve in a child that the system ends with SIGTERM when
// this process ends however it ends; the script then stops its servers.
bool StartOwn(TestServers& out, std::string& why) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qrlog-chtest.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    why = "no temporary folder for the servers";
    return false;
  }
  std::string dir = name.data();
  std::string log = dir + ".log";
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    why = "fork failed";
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execl("/bin/bash", "bash", QRLOG_CLICKHOUSE_SCRIPT, "serve", "-n", "3", "--quiet", "--if-installed",
          dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ownServers = pid;
  atexit(StopOwnServers);
  std::string env = dir + "/servers.env";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    if (FileExists(env)) {
      unlink(log.c_str());
      return FromEnvFile(env, out, why);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ownServers = 0;
      bool notInstalled = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      why = notInstalled ? "clickhouse-server is not installed (scripts/clickhouse install)"
                         : "scripts/clickhouse could not start the servers: " + ReadFile(log);
      unlink(log.c_str());
      rmdir(dir.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  why = "the servers did not start within 120 s";
  return false;
}

}  // namespace

const TestServers* TestServers::Get(std::string& why) {
  static TestServers servers;
  static std::string reason;
  static bool ready = [] {
    const char* env = getenv("QRLOG_CLICKHOUSE_ENV");
    if (env && *env) {
      if (!FileExists(env)) {
        reason = "clickhouse-server is not installed (scripts/clickhouse install); the fixture started none";
        return false;
      }
      return FromEnvFile(env, servers, reason);
    }
    return StartOwn(servers, reason);
  }();
  why = reason;
  return ready ? &servers : nullptr;
}

void ClickHouseTest::SetUp() {
  std::string why;
  servers_ = TestServers::Get(why);
  if (!servers_) {
    if (Required()) FAIL() << why << " (QRLOG_CLICKHOUSE_REQUIRED is set)";
    GTEST_SKIP() << why;
  }
  static int counter = 0;
  db_ = "qrlog_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  clients_.resize(servers_->servers.size());
  for (size_t i = 0; i < servers_->servers.size(); ++i) {
    ClickHouseOptions options = Options(i);
    options.database.clear();
    ClickHouseClient client(options);
    ClickHouseStatus status = client.Execute("CREATE DATABASE " + db_);
    ASSERT_TRUE(status.Ok()) << status.message;
  }
}

void ClickHouseTest::TearDown() {
  if (!servers_) return;
  clients_.clear();
  for (size_t i = 0; i < servers_->servers.size(); ++i) {
    ClickHouseOptions options = Options(i);
    options.database.clear();
    ClickHouseClient client(options);
    ClickHouseStatus status = client.Execute("DROP DATABASE IF EXISTS " + db_);
    EXPECT_TRUE(status.Ok()) << status.message;
  }
}

ClickHouseOptions ClickHouseTest::Options(size_t i) const {
  ClickHouseOptions options;
  options.url = servers_->servers.at(i).url;
  options.database = db_;
  options.timeoutMs = 120000;
  return options;
}

ClickHouseClient& ClickHouseTest::Client(size_t i) {
  if (!clients_.at(i)) clients_[i] = std::make_unique<ClickHouseClient>(Options(i));
  return *clients_[i];
}

std::string ClickHouseTest::Select(const std::string& sql, const std::string& format, size_t i) {
  std::string out;
  ClickHouseStatus status = Client(i).Query(sql, format, out);
  EXPECT_TRUE(status.Ok()) << sql.substr(0, 200) << ": " << status.message.substr(0, 1000);
  return status.Ok() ? out : std::string();
}

bool ClickHouseTest::Exec(const std::string& sql, size_t i) {
  ClickHouseStatus status = Client(i).Execute(sql);
  EXPECT_TRUE(status.Ok()) << sql.substr(0, 200) << ": " << status.message.substr(0, 1000);
  return status.Ok();
}
