// The focus sources on the compositors' sockets: Hyprland's against sockets
// this test serves, sway's against a real headless sway with two foot windows.

#include "PelmarikDesktop/Backends/CompositorFocusSources.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "Desktop/DesktopTestSupport.h"
#include "PelmarikDesktop/Backends/SocketFocusSource.h"
#include "PelmarikDesktop/Backends/SwayIpcDecoder.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;

// Listens on a Unix stream socket at path, playing a compositor's socket. The path is cut to fit
// sun_path, and -1 comes back when bind or listen fails.
int listenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

bool writeText(int fd, const std::string& text) {
  // MSG_NOSIGNAL keeps a send to a peer that has closed from raising SIGPIPE. The result is true
  // only when one send call took the whole text.
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// The test plays Hyprland: a temporary folder holds .socket2.sock, whose accepted connection
// carries events, and .socket.sock, which answers requests.
class HyprlandFocusSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folderTemplate[] = "/tmp/pelmarik-hypr-XXXXXX";
    ASSERT_TRUE(mkdtemp(folderTemplate));
    folder = folderTemplate;
    events = listenAt(folder + "/.socket2.sock");
    requests = listenAt(folder + "/.socket.sock");
    ASSERT_GE(events, 0);
    ASSERT_GE(requests, 0);
  }
  void TearDown() override {
    // Stops the source first, then joins any answering thread, then closes both listening sockets
    // and the accepted event connection.
    if (source) source->stop();
    if (answering.joinable()) answering.join();
    for (const int fd : {events, requests, client})
      if (fd >= 0) close(fd);
    std::filesystem::remove_all(folder);
  }

  // Answers one request on the request socket, as Hyprland does, and tells what was asked.
  void answerOnce(std::string reply) {
    // Accepts one connection, keeps up to 256 bytes of the request in asked, writes the reply and
    // closes. asked may be read only after the thread is joined.
    answering = std::thread([this, reply = std::move(reply)] {
      const int fd = accept4(requests, nullptr, nullptr, SOCK_CLOEXEC);
      char buffer[256];
      const auto got = read(fd, buffer, sizeof buffer);
      asked.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
      writeText(fd, reply);
      close(fd);
    });
  }

  std::string folder;
  int events = -1, requests = -1, client = -1;
  std::thread answering;
  std::string asked;
  std::shared_ptr<test::TestMainQueue> mainQueue = std::make_shared<test::TestMainQueue>();
  test::RecordingFocusListener listener;
  std::shared_ptr<FocusedApplicationSource> source;
};

TEST_F(HyprlandFocusSourceTest, AsksForTheFocusAtStartThenFollowsTheEvents) {
  // The answering thread is started before start, so the source's initial query at start is
  // served.
  answerOnce(R"({"address":"0x55","class":"kitty","title":"~"})");
  source = hyprlandFocusSource(folder, getuid(), mainQueue);
  ASSERT_TRUE(source->start(listener));
  // The source connects to the event socket during start; accepting it here gives the test its end
  // of the event stream.
  client = accept4(events, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(listener.waitForLatest("kitty"));
  answering.join();
  // The initial query, whose answer gave the first report, kitty.
  EXPECT_EQ(asked, "j/activewindow");

  // The write ends mid-line. foot comes from the complete line, workspace>>2 is ignored, and
  // "org.mozilla." must wait for the next write to finish its line.
  ASSERT_TRUE(writeText(client, "workspace>>2\nactivewindow>>foot,~/src\nactivewindow>>org.mozilla."));
  EXPECT_TRUE(listener.waitForLatest("foot"));
  ASSERT_TRUE(writeText(client, "firefox,Mozilla Firefox\n"));
  EXPECT_TRUE(listener.waitForLatest("org.mozilla.firefox"));
  ASSERT_TRUE(writeText(client, "activewindow>>,\n"));
  EXPECT_TRUE(listener.waitForLatest(""));
  ASSERT_TRUE(writeText(client, "activewindow>>code,main.cpp\n"));
  EXPECT_TRUE(listener.waitForLatest("code"));
  // Hyprland quits: no application is known any more.
  close(std::exchange(client, -1));
  EXPECT_TRUE(listener.waitForLatest(""));
  // Each change is reported exactly once and in order, starting with kitty from the request
  // socket.
  EXPECT_EQ(listener.reports(), (std::vector<std::string>{"kitty", "foot", "org.mozilla.firefox", "", "code", ""}));
}

TEST_F(HyprlandFocusSourceTest, ASocketOfAnotherUserIsRefused) {
  // Expecting getuid() + 1 as the owner, start must refuse sockets the test process created. A
  // folder that does not exist fails as well.
  source = hyprlandFocusSource(folder, getuid() + 1, mainQueue);
  EXPECT_FALSE(source->start(listener));
  source = hyprlandFocusSource(folder + "/missing", getuid(), mainQueue);
  EXPECT_FALSE(source->start(listener));
}

// ---- a real sway

class SwayFocusSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each of these tools must be installed, or the test is skipped.
    for (const auto* tool : {"sway", "swaymsg", "foot", "setpriv"})
      if (!test::installed(tool)) GTEST_SKIP() << tool << " is not installed";
    // sway refuses to run as root; the test runs it as nobody.
    if (getuid() != 0) GTEST_SKIP() << "running sway as another user needs root";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    swayUser = nobody->pw_uid;

    char folderTemplate[] = "/tmp/pelmarik-sway-XXXXXX";
    ASSERT_TRUE(mkdtemp(folderTemplate));
    folder = folderTemplate;
    const auto runtime = folder + "/runtime";
    const auto ready = folder + "/ready";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
    // Its first command runs once the IPC socket is up, and names it.
    std::ofstream(folder + "/config") << "exec sh -c 'echo $SWAYSOCK > " << ready << "'\n";
    // The folder, runtime folder, fifo and config are handed to nobody, so sway running as that
    // user can read its config and write into the runtime folder and the fifo.
    for (const auto& path : {folder, runtime, ready, folder + "/config"})
      ASSERT_EQ(chown(path.c_str(), swayUser, nobody->pw_gid), 0);

    // A read-only, non-blocking open of the fifo succeeds before any writer exists, so sway's echo
    // later finds a reader waiting.
    const int readyFd = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readyFd, 0);
    // setpriv drops to nobody, and env -i clears the environment. The headless backend, pixman
    // renderer and no input devices let sway run without a display or GPU.
    sway = test::Spawned::start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-i",
                                 "HOME=" + folder, "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless",
                                 "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "PATH=/usr/bin:/bin", "sway", "-c",
                                 folder + "/config"});
    ASSERT_TRUE(sway);
    pollfd readable{readyFd, POLLIN, 0};
    // Waits at most 10000 ms, that is 10 s, for the path to be written.
    ASSERT_EQ(poll(&readable, 1, 10000), 1) << "sway did not start";
    char line[256] = {};
    const auto got = read(readyFd, line, sizeof line - 1);
    close(readyFd);
    ASSERT_GT(got, 1);
    // got - 1 drops the newline that echo writes. ASSERT_GT(got, 1) ensures at least one path
    // character, so 20 bytes read give a 19-character path.
    socketPath.assign(line, static_cast<std::size_t>(got) - 1);
  }
  void TearDown() override {
    if (source) source->stop();
    sway.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // Returns swaymsg's exit status for a command sent to this sway's socket.
  int swaymsg(const std::string& command) { return test::Spawned::run({"swaymsg", "-s", socketPath, command}); }

  uid_t swayUser = 0;
  std::string folder, socketPath;
  std::optional<test::Spawned> sway;
  std::shared_ptr<test::TestMainQueue> mainQueue = std::make_shared<test::TestMainQueue>();
  test::RecordingFocusListener listener;
  std::shared_ptr<FocusedApplicationSource> source;
};

TEST_F(SwayFocusSourceTest, FollowsTheSwitchesSwaymsgMakes) {
  // swayUser is nobody's uid, the owner of sway's socket here.
  source = swayFocusSource(socketPath, swayUser, mainQueue);
  ASSERT_TRUE(source->start(listener));
  // The tree fetched at start has an empty workspace focused, reported as "".
  EXPECT_EQ(listener.waitFor(1), (std::vector<std::string>{""})) << "an empty workspace at start";

  // A terminal whose shell waits on its input stays open; nobody has no login shell.
  ASSERT_EQ(swaymsg("exec foot --app-id=org.pelmarik.alpha cat"), 0);
  EXPECT_TRUE(listener.waitForLatest("org.pelmarik.alpha"));
  ASSERT_EQ(swaymsg("exec foot --app-id=org.pelmarik.beta cat"), 0);
  EXPECT_TRUE(listener.waitForLatest("org.pelmarik.beta"));
  // The sequence alpha, beta, alpha makes each focus a real change, since beta holds the focus
  // after it opens.
  for (const char* id : {"org.pelmarik.alpha", "org.pelmarik.beta", "org.pelmarik.alpha"}) {
    ASSERT_EQ(swaymsg(std::string("[app_id=") + id + "] focus"), 0);
    EXPECT_TRUE(listener.waitForLatest(id)) << id;
  }
  ASSERT_EQ(swaymsg("workspace 2"), 0);
  // Workspace 2 is empty, so "" is reported. Going back to workspace 1 restores alpha, which was
  // focused there last.
  EXPECT_TRUE(listener.waitForLatest("")) << "an empty workspace";
  ASSERT_EQ(swaymsg("workspace 1"), 0);
  EXPECT_TRUE(listener.waitForLatest("org.pelmarik.alpha"));

  // Not a timed assertion: the delay from a switch to the listener, for the log.
  const int commands = connectToUserSocket(socketPath, swayUser);
  ASSERT_GE(commands, 0);
  std::vector<double> delays;
  for (int i = 1; i <= 50; ++i) {
    // Odd i focuses beta and even i alpha, so starting from alpha each command is a change.
    const std::string id = i % 2 ? "org.pelmarik.beta" : "org.pelmarik.alpha";
    // Message type 0 carries the command text.
    const auto command = SwayIpcDecoder::message(0, "[app_id=" + id + "] focus");
    const auto requested = std::chrono::steady_clock::now();
    ASSERT_TRUE(writeText(commands, command));
    const auto reported = listener.waitForLatest(id);
    ASSERT_TRUE(reported) << "switch " << i;
    delays.push_back(std::chrono::duration<double, std::milli>(*reported - requested).count());
    char reply[512];
    // One read of up to 512 bytes takes sway's reply off the socket so replies do not pile up; its
    // content is not checked.
    [[maybe_unused]] const auto got = read(commands, reply, sizeof reply);
  }
  close(commands);
  std::cout << "sway focus switch to listener: " << test::describeDelays(delays) << std::endl;
}

TEST_F(SwayFocusSourceTest, ASocketOfAnotherUserIsRefused) {
  // getuid() is root here, while sway's socket belongs to nobody, so start refuses it.
  source = swayFocusSource(socketPath, getuid(), mainQueue);
  EXPECT_FALSE(source->start(listener));
}

}  // namespace
}  // namespace pelmarik
