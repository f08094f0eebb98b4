// The download client over real TLS: a server whose certificate no
// authority of the system signed is refused, whatever it serves. The server
// is test_server.py with a self-signed certificate made by openssl.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/driver_cache.h"
#include "http/http.h"
#include "platform/filesystem.h"

// POSIX leaves the declaration of environ to the program; spawn() passes it on so that children
// inherit the environment.
extern char** environ;

namespace tovikwap::http {
namespace {

namespace fs = std::filesystem;

// Starts a program with its output discarded and returns its process id, or -1 when it could not
// be started. The first argument must be a path, since posix_spawn() does not search PATH.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which stay alive for the whole call; the cast is
  // needed because posix_spawn() takes non-const pointers.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // The argument list must end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

// Reaps the child and returns its exit code, or -1 when a signal ended it. A wait interrupted by a
// signal is taken up again.
int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a folder, a fresh certificate and a running TLS server of its own.
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / platform::utf8_path(drivers::unique_name("tw-https-"));
    fs::create_directories(folder_ / "site");
    std::ofstream(folder_ / "site" / "index.json") << R"({"builds": {}})";
    const std::string dir = folder_.string() + "/";
    const pid_t openssl = spawn({OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", dir + "key.pem", "-out", dir + "cert.pem", "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_GT(openssl, 0);
    // The server reads both files that openssl writes, so openssl must have finished before it is
    // started.
    ASSERT_EQ(wait_exit(openssl), 0) << "openssl could not make a certificate";
    const fs::path ready = folder_ / "ready";
    server_ = spawn({PYTHON3, TEST_SERVER_SCRIPT, "--root", dir + "site", "--cert", dir + "cert.pem", "--key",
                     dir + "key.pem", "--ready", ready.string(), "--lifetime", "120"});
    ASSERT_GT(server_, 0);
    // The server creates the ready file with its port inside. Polling every 20 ms for up to 20
    // seconds avoids both a fixed delay and a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(ready)) << "the test server did not start";
    std::ifstream(ready) >> port_;
  }

  void TearDown() override {
    // TearDown() also runs when SetUp() fails half way. Without this check, kill() with -1 would
    // signal every process the user may signal.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      // Waiting reaps the child and makes sure it is gone before its folder is deleted.
      wait_exit(server_);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  fs::path folder_;
  pid_t server_ = -1;
  int port_ = 0;
};

TEST_F(HttpsClientTest, RefusesAServerWhoseCertificateNoTrustedAuthoritySigned) {
  Options options;
  options.https_only = true;
  const auto client = make_client(options);
  const auto response = client->send(Request{"GET", url("/index.json"), "", std::chrono::seconds(10)});
  ASSERT_FALSE(response.ok()) << "answered HTTP " << response->status << ": " << response->body;
  // The message has to name the certificate; otherwise a server that merely could not be reached
  // would pass this test too.
  EXPECT_NE(response.status().message().find("certificate"), std::string::npos) << response.status().message();
}

TEST(HttpsOnlyClient, RefusesAPlainAddressBeforeAnyRequest) {
  Options options;
  options.https_only = true;
  // Nothing listens on port 1: a request would fail with another message.
  const auto response =
      make_client(options)->send(Request{"GET", "http://127.0.0.1:1/index.json", "", std::chrono::seconds(5)});
  ASSERT_FALSE(response.ok()) << "the request was made";
  // The kind and the text together show that the address rule stopped the request, not a failed
  // connection.
  EXPECT_EQ(response.status().kind(), Status::Kind::refused) << response.status().message();
  EXPECT_NE(response.status().message().find("only https addresses are allowed"), std::string::npos)
      << response.status().message();
}

}  // namespace
}  // namespace tovikwap::http
