// The grab keeper process with stand-ins for the grabbed node (an eventfd:
// the grab ioctl fails on it, harmlessly) and for the clone (a pipe the test
// reads). The grab itself against the kernel is the VM's to test.

#include "PelmarikPlatform/Linux/Input/GrabKeeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace pelmarik {
namespace {

using namespace std::chrono_literals;

bool readableWithin(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(within.count())) > 0;
}

// The end of a pipe whose writers are all gone reads end-of-file.
bool closedByEveryWriterWithin(int readEnd, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !readableWithin(readEnd, left)) return false;
    char buffer[4096];
    if (read(readEnd, buffer, sizeof buffer) == 0) return true;
  }
}

struct Stand {
  int device = eventfd(0, EFD_CLOEXEC);
  int clone[2] = {-1, -1};
  Stand() { EXPECT_EQ(pipe2(clone, O_CLOEXEC), 0); }
  ~Stand() {
    close(device);
    close(clone[0]);
    if (clone[1] >= 0) close(clone[1]);
  }
  void closeOurWriter() {
    close(clone[1]);
    clone[1] = -1;
  }
};

TEST(GrabKeeper, SilenceLetsGoOnceWithEveryKeyReleasedInOneFrame) {
  Stand stand;
  GrabKeeper keeper(200ms);
  ASSERT_EQ(keeper.start(), std::nullopt);
  keeper.keep(stand.device, stand.clone[1]);
  EXPECT_FALSE(keeper.hasReleased());

  ASSERT_TRUE(readableWithin(keeper.fd(), 5000ms)) << "no word from the keeper after the silence";
  bool ended = true;
  const auto release = keeper.takeRelease(ended);
  EXPECT_FALSE(ended);
  ASSERT_TRUE(release);
  EXPECT_FALSE(release->suspended);
  EXPECT_GE(release->silentMs, 200u);
  EXPECT_TRUE(keeper.hasReleased()) << "the tap must see it before it hears it";
  EXPECT_NE(describeKeeperRelease(*release).find("stopped answering"), std::string::npos);

  std::vector<input_event> frame(KEY_CNT + 2);
  const ssize_t n = read(stand.clone[0], frame.data(), frame.size() * sizeof(input_event));
  ASSERT_EQ(n, static_cast<ssize_t>((KEY_CNT + 1) * sizeof(input_event))) << "one frame, in one write";
  for (int code = 0; code < KEY_CNT; ++code) {
    EXPECT_EQ(frame[code].type, EV_KEY) << code;
    EXPECT_EQ(frame[code].code, code);
    EXPECT_EQ(frame[code].value, 0) << code;
  }
  EXPECT_EQ(frame[KEY_CNT].type, EV_SYN);
  EXPECT_EQ(frame[KEY_CNT].code, SYN_REPORT);

  // Let go once: no second release while the silence goes on.
  EXPECT_FALSE(readableWithin(keeper.fd(), 500ms));
  EXPECT_FALSE(readableWithin(stand.clone[0], 0ms));

  // Grabbed again and beating: it watches afresh and stays quiet.
  keeper.grabbedAgain();
  EXPECT_FALSE(keeper.hasReleased());
  const auto until = std::chrono::steady_clock::now() + 600ms;
  while (std::chrono::steady_clock::now() < until) {
    keeper.beat();
    ASSERT_FALSE(readableWithin(keeper.fd(), 50ms)) << "let go while beating";
  }
  // And lets go again once the beat stops.
  ASSERT_TRUE(readableWithin(keeper.fd(), 5000ms));
  EXPECT_TRUE(keeper.takeRelease(ended));
}

TEST(GrabKeeper, ForgetClosesTheKeepersCopiesAndStopEndsIt) {
  Stand forgotten;
  Stand kept;
  GrabKeeper keeper(60000ms);
  ASSERT_EQ(keeper.start(), std::nullopt);
  keeper.keep(forgotten.device, forgotten.clone[1]);
  keeper.keep(kept.device, kept.clone[1]);
  forgotten.closeOurWriter();
  kept.closeOurWriter();

  keeper.forget(forgotten.device);
  EXPECT_TRUE(closedByEveryWriterWithin(forgotten.clone[0], 5000ms)) << "the keeper still holds a forgotten clone";
  EXPECT_FALSE(closedByEveryWriterWithin(kept.clone[0], 200ms)) << "the other one is still kept";

  keeper.stop();
  EXPECT_TRUE(closedByEveryWriterWithin(kept.clone[0], 5000ms));
  EXPECT_FALSE(keeper.running());
}

TEST(GrabKeeper, DiesWithItsProcess) {
  Stand stand;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t owner = fork();
  if (owner == 0) {
    GrabKeeper keeper(60000ms);
    if (keeper.start()) _exit(2);
    keeper.keep(stand.device, stand.clone[1]);
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(3);
    for (;;) pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  stand.closeOurWriter();
  // The owner's own copy goes with it; the keeper's must follow.
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  EXPECT_TRUE(closedByEveryWriterWithin(stand.clone[0], 5000ms)) << "the keeper outlived its process";
  close(ready[0]);
  close(ready[1]);
}

TEST(GrabKeeper, SuspendLetsGoBeforeTheStopAndTellsWhyAfterIt) {
  Stand stand;
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t owner = fork();
  if (owner == 0) {
    GrabKeeper keeper(60000ms);
    if (keeper.start()) _exit(2);
    keeper.keep(stand.device, stand.clone[1]);
    char byte = 'R';
    if (write(toParent[1], &byte, 1) != 1) _exit(3);
    // Stops in the handler; on with SIGCONT.
    raise(SIGTSTP);
    bool ended = false;
    if (!readableWithin(keeper.fd(), 5000ms)) _exit(4);
    const auto release = keeper.takeRelease(ended);
    byte = release && release->suspended && keeper.hasReleased() ? 'S' : 'N';
    _exit(write(toParent[1], &byte, 1) == 1 ? 0 : 5);
  }
  char byte = 0;
  ASSERT_EQ(read(toParent[0], &byte, 1), 1);
  // Checked until a deadline: where nothing handles SIGTSTP in an orphaned
  // process group the kernel drops it, and a wait for the stop never ends.
  bool stopped = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!stopped && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    stopped = waitpid(owner, &status, WUNTRACED | WNOHANG) == owner && WIFSTOPPED(status);
    if (!stopped) std::this_thread::yield();
  }
  ASSERT_TRUE(stopped) << "SIGTSTP did not stop the process";
  ASSERT_TRUE(readableWithin(stand.clone[0], 0ms)) << "stopped with the clone's keys still held";
  std::vector<input_event> frame(KEY_CNT + 1);
  EXPECT_EQ(read(stand.clone[0], frame.data(), frame.size() * sizeof(input_event)),
            static_cast<ssize_t>(frame.size() * sizeof(input_event)));
  EXPECT_EQ(frame.back().code, SYN_REPORT);

  ASSERT_EQ(kill(owner, SIGCONT), 0);
  ASSERT_TRUE(readableWithin(toParent[0], 5000ms));
  ASSERT_EQ(read(toParent[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'S') << "the tap's side did not hear of the suspend";
  int status = 0;
  waitpid(owner, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(toParent[0]);
  close(toParent[1]);
}

}  // namespace
}  // namespace pelmarik
