// The program itself in bridge mode, started on a temporary configuration folder and tried as
// a hostile local client would: nesting that would exhaust the stack, bodies and settings too
// large, clients that stall their requests, and more event streams than the bridge serves.
// LQ_PROGRAM names the program (built with this test).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/test_raw_client.h"
#include "engine/common/json.h"

extern char** environ;

namespace tamor::desktop::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Nested(int depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// One run of the program: its configuration folder, its address and token, its process.
class Program {
 public:
  explicit Program(const fs::path& config_home) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + config_home.string(), "ASAN_OPTIONS=detect_leaks=0",
                                         "HOME=" + config_home.string()};
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("XDG_CONFIG_HOME=") && !v.starts_with("ASAN_OPTIONS=") && !v.starts_with("HOME=") &&
          !v.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
        env_text.emplace_back(v);
      }
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string prog = LQ_PROGRAM;
    std::string flag = "--bridge";
    char* argv[] = {prog.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The program prints its address once the bridge listens.
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + 120s;
    std::regex line(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
    char buf[256];
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
      std::smatch m;
      if (std::regex_search(seen, m, line)) {
        port_ = std::stoi(m[1]);
        token_ = m[2];
        break;
      }
    }
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool up() const { return port_ > 0; }
  int port() const { return port_; }
  httplib::Headers Auth() const { return {{"Authorization", "Bearer " + token_}}; }
  httplib::Result Call(const std::string& body, time_t timeout_sec = 30) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(timeout_sec, 0);
    c.set_write_timeout(timeout_sec, 0);
    return c.Post("/bridge/call", Auth(), body, "application/json");
  }
  // Whether the process still runs (it has not crashed).
  bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Ends the program as Ctrl+C does; its exit status.
  int Stop() {
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string token_;
};

class BridgeProgramTest : public ::testing::Test {
 protected:
  BridgeProgramTest() {
    char tmpl[] = "/tmp/lanquant-program-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    fs::create_directories(DataDir());
  }
  ~BridgeProgramTest() override { fs::remove_all(home_); }
  fs::path DataDir() const { return home_ / "LanQuant"; }

  fs::path home_;
};

TEST_F(BridgeProgramTest, SurvivesNestingSizeAndDamagedSettings) {
  // A settings file nested far too deep, and a temporary file a killed save left behind.
  {
    std::ofstream(DataDir() / "config.json") << R"({"theme": "dark", "chart_analysis": )" << Nested(40000) << "}";
    std::ofstream(DataDir() / "config.json.tmp-Ab12Cd") << "{";
  }
  Program p(home_);
  ASSERT_TRUE(p.up()) << "the program did not start";
  EXPECT_FALSE(fs::exists(DataDir() / "config.json.tmp-Ab12Cd"));
  auto cfg = p.Call(R"({"method": "GetConfig"})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(ParseJson(cfg->body)->at("result").at("theme"), "light");  // the defaults
  EXPECT_NE(ReadFile(DataDir() / "error.log").find("load config: invalid json: nested deeper than 256 levels"),
            std::string::npos)
      << ReadFile(DataDir() / "error.log");
  struct stat st {};
  ASSERT_EQ(::stat((DataDir() / "tamor-local.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Arguments nested a hundred thousand deep.
  auto deep = p.Call(R"({"method": "GetVersion", "args": )" + Nested(100000) + "}");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 400);
  EXPECT_EQ(ParseJson(deep->body)->at("error"), "bridge call: invalid json: nested deeper than 256 levels");

  // Settings that would indent into a huge file, and a body above the cap.
  std::string wide = "[";
  for (int i = 0; i < 20000; ++i) wide += (i ? ",1" : "1");
  wide += "]";
  auto big = p.Call(R"({"method": "SaveConfig", "args": [{"language": "zh", "chart_analysis": {"x": )" +
                    Nested(240, wide) + "}}]}");
  ASSERT_TRUE(big);
  EXPECT_NE(ParseJson(big->body)->at("error").get<std::string>().find("config too large"), std::string::npos)
      << big->body;
  EXPECT_LT(fs::file_size(DataDir() / "config.json"), 1u << 20);
  auto huge = p.Call(R"({"method": "GetVersion", "args": [")" + std::string(17u << 20, 'x') + "\"]}");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);

  auto version = p.Call(R"({"method": "GetVersion"})");
  ASSERT_TRUE(version);
  EXPECT_EQ(ParseJson(version->body)->at("result"), "3.1.3");
  EXPECT_TRUE(p.Alive());
  EXPECT_EQ(p.Stop(), 0);
}

TEST_F(BridgeProgramTest, StalledClientsAndManyStreamsDoNotLockCallsOut) {
  Program p(home_);
  ASSERT_TRUE(p.up()) << "the program did not start";
  // 80 clients that send their request head a byte a second and never finish it.
  SlowClients slow(p.port(), 80, 1s);
  ASSERT_TRUE(slow.AllConnected());
  std::atomic<bool> done{false};
  // 20 event streams with the token: more than the bridge serves.
  std::atomic<int> open{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> streams;
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", p.port()));
  for (auto& c : clients) {
    streams.emplace_back([&, client = c.get()] {
      auto r = client->Get("/bridge/events", p.Auth(), [&](const char* data, size_t n) {
        if (std::string_view(data, n).starts_with(": connected")) ++open;
        return !done;
      });
      if (r && r->status == 503) ++refused;
    });
  }
  for (int i = 0; i < 1000 && (open < 16 || refused < 4); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(open.load(), 16);
  EXPECT_EQ(refused.load(), 4);

  const auto start = std::chrono::steady_clock::now();
  auto version = p.Call(R"({"method": "GetVersion"})", 10);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(version);
  EXPECT_EQ(ParseJson(version->body)->at("result"), "3.1.3");
  EXPECT_LT(took, 3s);

  // The stalled clients are dropped once the request deadline passes.
  EXPECT_TRUE(slow.AllClosedWithin(15s));
  slow.Stop();
  done = true;
  EXPECT_TRUE(p.Alive());
  EXPECT_EQ(p.Stop(), 0);
  for (auto& c : clients) c->stop();
  for (auto& t : streams) t.join();
}

}  // namespace
}  // namespace tamor::desktop::shell
