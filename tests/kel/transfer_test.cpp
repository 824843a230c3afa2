#include "kel/transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kel/descriptor.h"
#include "kel/fileio.h"
#include "kel/stop.h"
#include "tempdir.h"
#include "testserver.h"

/// The system's SSH library moves a list of names onto itself with memcpy when it is told which
/// host keys to expect; the sanitizer would end the test for it.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_suppressions() {
  return "interceptor_via_lib:libssh2";
}

namespace kel {
namespace {

namespace fs = std::filesystem;
using Status = TransferStatus;

TEST(Url, WhatAScriptMeans) {
  std::string path;
  for (const auto& [text, expected] :
       std::vector<std::pair<std::string, std::string>>{{"plain", "plain"},
                                                        {"C:\\dir\\file", "C:\\dir\\file"},
                                                        {"c://x", "c://x"},
                                                        {"file:///a%20b", "/a b"},
                                                        {"file:/x", "/x"},
                                                        {"FILE://localhost/x", "/x"},
                                                        {"name:with colon", "name:with colon"}}) {
    EXPECT_EQ(ClassifyUrl(text, path), UrlKind::Path) << text;
    EXPECT_EQ(path, expected);
  }
  for (const char* text : {"gopher://host/x", "nonsense://host/x", "telnet://host", "dict://h/x"}) {
    EXPECT_EQ(ClassifyUrl(text, path), UrlKind::Unknown) << text;
  }
  const std::string huge = "http://host/" + std::string(1 << 20, 'x');
  for (const std::string& text :
       {std::string("http:"), std::string("http://"), std::string("http:host"),
        std::string("http:///host/x"), std::string("http://host:99999/"),
        std::string("http://ho st/"), std::string("http://host/a\r\nDELE b"),
        std::string("ftp://host/a%0D%0ADELE%20b"), std::string("file://elsewhere/x"),
        std::string("file:x"), std::string("file:///a%00b"), huge}) {
    EXPECT_EQ(ClassifyUrl(text, path), UrlKind::Malformed) << text.substr(0, 60);
  }
  EXPECT_EQ(ClassifyUrl("https://user:pw@host:8080/x", path), UrlKind::Remote);
}

TEST(Url, SecretsAreCutOut) {
  EXPECT_EQ(UrlWithoutSecrets("http://user:pw@host:81/a?token=1#x"), "http://host:81/a");
  for (const char* text : {"http://user:pw@ho st/a", "zz://us:er:pw@@host:99999/x?pw=1",
                           "http://u:pw@", "http:u:pw@host", "http://u:p/w@host:x/",
                           "ftp://u:pw#x@host/", "ftp://u:pw?x@host/", "http:u:pw//x@host"}) {
    EXPECT_EQ(UrlWithoutSecrets(text).find("pw"), std::string::npos) << text;
    EXPECT_EQ(UrlWithoutSecrets(text).find("p/w"), std::string::npos) << text;
  }
}

/// served/ is what the server gives out.
class TransferTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory("served");
    Put("served/file", "contents");
    fs::current_path("served");
  }

  Status Fetch(const std::string& url, const TransferLimits& limits = kQuick) {
    const Descriptor file(::open("../fetched", O_RDWR | O_CREAT | O_TRUNC, 0600));
    const Status status = Download(url, file.Get(), limits);
    fetched_ = Get("../fetched");
    return status;
  }
  Status Send(const std::string& url, const std::string& bytes) {
    Put("../sent", bytes);
    const Descriptor file(::open("../sent", O_RDONLY));
    return Upload(file.Get(), bytes.size(), url, true, kQuick);
  }

  /// What every kind of server has to do.
  void RoundTrip(const std::string& root) {
    const std::string large(300000, 'x');
    EXPECT_EQ(Fetch(root + "file"), Status::Ok);
    EXPECT_EQ(fetched_, "contents");
    EXPECT_EQ(Send(root + "new%20name", large), Status::Ok);
    EXPECT_TRUE(Get("new name") == large);
    EXPECT_EQ(CheckFree(root + "file", kQuick), Status::Exists);
    EXPECT_EQ(CheckFree(root + "nothing", kQuick), Status::Ok);
    EXPECT_EQ(RenameRemote(root + "new%20name", root + "other", kQuick), Status::Ok);
    EXPECT_TRUE(Get("other") == large);
    EXPECT_EQ(DeleteRemote(root + "other", kQuick), Status::Ok);
    EXPECT_FALSE(fs::exists("other"));
    const Status missing = Fetch(root + "nothing");
    EXPECT_TRUE(missing == Status::BadPath || missing == Status::GetFile);
    EXPECT_EQ(Fetch(root + "no/such/file"), Status::BadPath);
    EXPECT_NE(DeleteRemote(root + "nothing", kQuick), Status::Ok);
    EXPECT_NE(RenameRemote(root + "nothing", root + "x", kQuick), Status::Ok);
    const Status unsent = Send(root + "no/such/file", "x");
    EXPECT_TRUE(unsent == Status::BadPath || unsent == Status::PutFile);
  }

  static constexpr TransferLimits kQuick{5, 2};
  std::string fetched_;
};

TEST_F(TransferTest, Http) {
  const TestServer server("http_server.py", {});
  ASSERT_TRUE(server.IsUp());
  const std::string root = "http://127.0.0.1:" + server.Port() + "/";
  RoundTrip(root);
  EXPECT_EQ(Fetch(root + "redirect"), Status::Ok);
  EXPECT_EQ(fetched_, "contents");
  EXPECT_EQ(Fetch(root + "away"), Status::GetFile);
  EXPECT_EQ(fetched_.find("root:"), std::string::npos);
  EXPECT_EQ(Fetch(root + "half"), Status::GetFile);
  EXPECT_EQ(Fetch(root + "forbidden"), Status::GetFile);
  EXPECT_EQ(Send(root + "forbidden", "x"), Status::PutFile);
  EXPECT_EQ(DeleteRemote(root + "forbidden"), Status::DelFile);
  Put("one", "1");
  EXPECT_EQ(RenameRemote(root + "one", root + "file"), Status::Exists);
  // A name that the server does not talk about is given by the server, or not at all.
  Put("hidden", "old");
  Put("../sent", "12345");
  const Descriptor file(::open("../sent", O_RDONLY));
  EXPECT_EQ(CheckFree(root + "hidden", kQuick), Status::Ok);
  EXPECT_EQ(Upload(file.Get(), 5, root + "hidden", false, kQuick), Status::Exists);
  EXPECT_EQ(Get("hidden"), "old");
  Put("nohead", "old");
  EXPECT_EQ(CheckFree(root + "nohead", kQuick), Status::Exists);
  // A file that grows or shrinks while it is sent.
  EXPECT_EQ(Upload(file.Get(), 3, root + "sent", false, kQuick), Status::Ok);
  EXPECT_EQ(Get("sent"), "123");
  EXPECT_EQ(Upload(file.Get(), 9, root + "sent", true, kQuick), Status::LocalRead);
  EXPECT_EQ(Get("sent"), "123");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(root + "slow"), Status::Connect);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(TransferTest, HttpThatTakesTooMuch) {
  const TestServer server("http_server.py", {});
  ASSERT_TRUE(server.IsUp());
  const std::string root = "http://127.0.0.1:" + server.Port() + "/";
  EXPECT_EQ(Fetch(root + "stall"), Status::GetFile);
  EXPECT_EQ(Fetch(root + "drip", {5, 2, 1, 0}), Status::GetLimit);
  EXPECT_EQ(Fetch(root + "drip", {5, 2, 0, 999'999}), Status::GetLimit);
  EXPECT_EQ(Fetch(root + "file", {5, 2, 0, 8}), Status::Ok);
  EXPECT_EQ(Fetch(root + "file", {5, 2, 0, 7}), Status::GetLimit);
  EXPECT_EQ(Upload(STDIN_FILENO, 8, root + "new", true, {5, 2, 0, 7}), Status::PutLimit);
  std::atomic<uint32_t> word{0};
  std::thread host([&word] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    word = 1;
  });
  const StopWord stops(&word);
  const Interruptible interruptible(true);
  EXPECT_THROW(Fetch(root + "drip", {}), Interrupted);
  host.join();
}

TEST_F(TransferTest, HttpAsksWhoIsThere) {
  const TestServer server("http_server.py", {"--user", "me:secret"});
  ASSERT_TRUE(server.IsUp());
  const std::string host = "127.0.0.1:" + server.Port() + "/file";
  EXPECT_EQ(Fetch("http://" + host), Status::Login);
  EXPECT_EQ(Fetch("http://me:wrong@" + host), Status::Password);
  EXPECT_EQ(Fetch("http://me:secret@" + host), Status::Ok);
  EXPECT_EQ(Send("http://me:secret@" + host, "new"), Status::Ok);
  EXPECT_EQ(Get("file"), "new");
}

TEST_F(TransferTest, ServersThatSayNothing) {
  const Descriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* const name = reinterpret_cast<sockaddr*>(&address);
  ASSERT_EQ(::bind(server.Get(), name, size), 0);
  ASSERT_EQ(::listen(server.Get(), 64), 0);
  ASSERT_EQ(::getsockname(server.Get(), name, &size), 0);
  const std::string host = "://u:pw@127.0.0.1:" + std::to_string(::ntohs(address.sin_port));
  constexpr TransferLimits kHurry{1, 1};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (const std::string scheme : {"http", "https", "ftp", "ftps", "sftp", "smb"}) {
    clients.emplace_back([&kHurry, url = scheme + host + "/share/file"] {
      EXPECT_EQ(Download(url, STDOUT_FILENO, kHurry), Status::Connect) << url;
      EXPECT_EQ(DeleteRemote(url, kHurry),
                CanDeleteRemote(url) ? Status::Connect : Status::DelFile);
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(TransferTest, CertificatesAreChecked) {
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout ../key.pem -out ../cert.pem 2>/dev/null && "
      "cat ../key.pem ../cert.pem > ../both.pem";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "needs openssl";
  const TestServer server("http_server.py", {"--cert", dir_ + "/both.pem"});
  ASSERT_TRUE(server.IsUp());
  const std::string url = "https://127.0.0.1:" + server.Port() + "/file";
  EXPECT_EQ(Fetch(url), Status::Connect);
  EXPECT_EQ(fetched_, "");
  ::setenv("SSL_CERT_FILE", (dir_ + "/cert.pem").c_str(), 1);
  EXPECT_EQ(Fetch(url), Status::Ok);
  EXPECT_EQ(Fetch("https://localhost:" + server.Port() + "/file"), Status::Connect);
  ::unsetenv("SSL_CERT_FILE");
}

TEST_F(TransferTest, Ftp) {
  const TestServer server("ftp_server.py", {});
  if (!server.IsUp()) GTEST_SKIP() << "needs python3-pyftpdlib";
  const std::string host = "127.0.0.1:" + server.Port() + "/";
  RoundTrip("ftp://tester:secret@" + host);
  EXPECT_EQ(Fetch("ftp://tester:wrong@" + host + "file"), Status::Password);
  EXPECT_EQ(CheckFree("ftp://letterbox:secret@" + host + "file", kQuick), Status::Exists);
  EXPECT_EQ(CheckFree("ftp://letterbox:secret@" + host + "none", kQuick), Status::Ok);
  EXPECT_EQ(Send("ftp://letterbox:secret@" + host + "new", "x"), Status::Ok);
}

TEST_F(TransferTest, Sftp) {
  fs::create_directory("../home");
  const TestServer server("ssh_server.py", {dir_ + "/home"});
  if (!server.IsUp()) GTEST_SKIP() << "needs openssh-server";
  const std::string before = ::getenv("HOME") != nullptr ? ::getenv("HOME") : "";
  ::setenv("HOME", (dir_ + "/home").c_str(), 1);
  const char* user = ::getenv("USER");
  const std::string name = ::geteuid() == 0 ? "root" : user != nullptr ? user : "";
  const std::string root = "sftp://" + name + "@127.0.0.1:" + server.Port() + dir_ + "/served/";
  RoundTrip(root);
  EXPECT_NE(RenameRemote(root + "file", root + "."), Status::Ok);
  // From the directory that the server begins in.
  const std::string fromHome = "sftp://" + name + "@127.0.0.1:" + server.Port() + "/~/";
  EXPECT_EQ(Fetch(fromHome + "file"), Status::Ok);
  EXPECT_EQ(RenameRemote(fromHome + "file", fromHome + "renamed", kQuick), Status::Ok);
  EXPECT_EQ(DeleteRemote(fromHome + "renamed", kQuick), Status::Ok);
  EXPECT_FALSE(fs::exists("file") || fs::exists("renamed"));
  // A host that nobody has vouched for is not talked to.
  fs::remove(dir_ + "/home/.ssh/known_hosts");
  EXPECT_EQ(Fetch(root + "file"), Status::Connect);
  EXPECT_EQ(fetched_, "");
  ::setenv("HOME", before.c_str(), 1);
}

TEST_F(TransferTest, Smb) {
  fs::create_directory("../smb");
  const TestServer server("smb_server.py", {dir_ + "/smb"});
  if (!server.IsUp()) GTEST_SKIP() << "needs samba, and root to start it";
  const std::string host = "127.0.0.1:" + server.Port() + "/";
  const std::string name = ::getpwuid(::geteuid())->pw_name;
  const std::string root = "smb://" + name + ":secret@" + host;
  EXPECT_EQ(Fetch(root + "served/file"), Status::Ok);
  EXPECT_EQ(fetched_, "contents");
  const std::string large(300000, 'x');
  EXPECT_EQ(CheckFree(root + "served/new", kQuick), Status::Ok);
  EXPECT_EQ(Send(root + "served/new", large), Status::Ok);
  EXPECT_TRUE(Get("new") == large);
  EXPECT_EQ(CheckFree(root + "served/new", kQuick), Status::Exists);
  EXPECT_EQ(Fetch(root + "served/none"), Status::BadPath);
  EXPECT_EQ(Send(root + "served/none/file", "x"), Status::BadPath);
  EXPECT_EQ(Fetch(root + "none/file"), Status::ShareName);
  EXPECT_EQ(Fetch(root + "closed/file"), Status::ShareName);
  EXPECT_EQ(Send(root + "closed/file", "x"), Status::ShareName);
  EXPECT_EQ(Fetch(root + "served"), Status::BadFormat);
  EXPECT_EQ(Fetch("smb://" + name + ":wrong@" + host + "served/file"), Status::Password);
  EXPECT_EQ(Fetch("smb://" + host + "served/file"), Status::Login);
  EXPECT_EQ(DeleteRemote(root + "served/new", kQuick), Status::DelFile);
  EXPECT_EQ(Fetch("smb://" + name + ":secret@127.0.0.1:1/served/file"), Status::Connect);
}

}  // namespace
}  // namespace kel
