/*
 * Runs `record`. It checks --seconds, creates the output file itself and sends the agent a record
 * request. It then reads the agent's reply line by line: the first line must be an OK
 * AgentResponse, and later lines are appended to the file until an end marker, Ctrl-C, a closed
 * socket or the deadline. Descriptor closes both the file and the socket on every return path. The
 * giveUp helper also removes the file while nothing has been recorded into it.
 */
#include "PelmarikCtl/CtlRecord.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string_view>

#include "PelmarikCore/DaemonIPC/AgentJSON.h"
#include "PelmarikCore/DaemonIPC/AgentRecordRequest.h"
#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCore/DaemonIPC/AgentSocketServer.h"
#include "PelmarikCtl/CtlApp.h"
#include "PelmarikCtl/CtlInterrupt.h"
#include "PelmarikCtl/CtlLiveBlock.h"

namespace pelmarik {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on destruction; copying is deleted so it is never closed
// twice.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

// The file is new and ours: O_EXCL refuses anything already there, a symbolic link
// included (O_NOFOLLOW says so for the last component on its own).
int createRecordFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);  // whatever the umask left
    return fd;
  }
  // errno is saved first because lstat below may overwrite it.
  const int err = errno;
  struct stat st {};
  // O_EXCL makes a symbolic link at the final component fail with EEXIST. lstat tells that case
  // apart from a plain existing file.
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    error = path + " is a symbolic link; record writes only a new file of its own";
  } else if (err == EEXIST) {
    error = path + " exists; record never overwrites a file, name a new one";
  } else {
    error = "cannot create " + path + ": " + std::strerror(err);
  }
  return -1;
}

// Removes the file we created when nothing came of the recording, if it is still it.
void removeRecordFile(const std::string& path, int fd) {
  struct stat ours {
  }, there{};
  // Unlinks only when the path still names the same device and inode as the open descriptor. A
  // file swapped in at that path after creation is left alone.
  if (::fstat(fd, &ours) == 0 && ::lstat(path.c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
      ours.st_ino == there.st_ino) {
    ::unlink(path.c_str());
  }
}

bool writeFileAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The agent's stream, cut into lines.
class LineReader {
 public:
  explicit LineReader(int fd) : fd(fd) {}
  enum class Result { line, closed, timedOut };
  // Waits for a whole line until `until`.
  Result next(std::string& line, Clock::time_point until) {
    for (;;) {
      // Lines already buffered are returned before polling again. The newline is stripped, and the
      // rest stays buffered for the next call.
      if (const auto end = buffer.find('\n'); end != std::string::npos) {
        line.assign(buffer, 0, end);
        buffer.erase(0, end + 1);
        return Result::line;
      }
      // The time left is recomputed on each pass. After a zero-ready poll the loop comes back here
      // and returns timedOut once the deadline has passed.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return Result::timedOut;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) return Result::timedOut;  // a signal: let the caller look
      if (ready <= 0) continue;
      char chunk[16384];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      // An orderly close (recv 0) or an error ends the stream, and any partial line still buffered
      // is dropped.
      if (n <= 0) return Result::closed;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd;
  std::string buffer;
};

}  // namespace

int runRecord(const CtlRecordOptions& options, std::ostream& out, std::ostream& err) {
  // --timeout 0 means no limit.
  const auto grace = std::chrono::seconds(options.timeoutSeconds > 0 ? options.timeoutSeconds : 24 * 3600);
  // The range is checked before the file is created, so a bad value leaves nothing on disk.
  if (options.seconds < AgentRecordRequest::minSeconds || options.seconds > AgentRecordRequest::maxSeconds) {
    err << "pelmarikctl: record: --seconds must be " << AgentRecordRequest::minSeconds << ".."
        << AgentRecordRequest::maxSeconds << ", not " << options.seconds << "\n";
    return ctlExitUsage;
  }
  std::string fileError;
  const Descriptor file(createRecordFile(options.file, fileError));
  if (file.get() < 0) {
    err << "pelmarikctl: record: " << fileError << "\n";
    return ctlExitUsage;
  }
  // Used only before recording starts, so the empty file it removes holds nothing.
  const auto giveUp = [&](const std::string& message, int code) {
    removeRecordFile(options.file, file.get());
    err << "pelmarikctl: " << message << "\n";
    return code;
  };

  const Descriptor agent(AgentSocketClient::connectToAgent(options.socketPath, options.timeoutSeconds));
  if (agent.get() < 0) {
    return giveUp(ctlUnreachableText(options.socketPath) + "; nothing recorded", ctlExitNotRunning);
  }
  if (!AgentSocketWire::writeAll(agent.get(), encodeRecordRequest(AgentRecordRequest{options.seconds}))) {
    return giveUp(ctlUnreachableText(options.socketPath) + "; nothing recorded", ctlExitNotRunning);
  }
  LineReader reader(agent.get());
  std::string line;
  // The first line is the agent's acknowledgement, not an event.
  if (reader.next(line, Clock::now() + grace) != LineReader::Result::line) {
    return giveUp("no answer from the engine on " + options.socketPath + "; nothing recorded", ctlExitNotRunning);
  }
  const auto answer = AgentJSON::decode<AgentResponse>(line);
  if (!answer) return giveUp("the engine's answer is not understood; nothing recorded", ctlExitRefused);
  if (!answer->ok) {
    // An older agent answers an unknown request with this generic message, which is mapped to a
    // clearer one.
    if (answer->message == "invalid IPC command") {
      return giveUp("this engine does not know the record request (it is older than pelmarikctl)", ctlExitRefused);
    }
    return giveUp("engine refused: " + answer->message, ctlExitRefused);
  }

  CtlInterrupt interrupt;
  CtlLiveBlock progress(out, options.terminal);
  const auto start = Clock::now();
  // The agent ends the stream; past this it is taken as gone.
  const auto lastChance = start + std::chrono::seconds(options.seconds) + grace;
  std::uint64_t events = 0;
  long shownSecond = -1;
  // Redraws at most once per whole second; the shown second is clamped to the requested length.
  const auto show = [&] {
    const long second = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    if (second == shownSecond) return;
    shownSecond = second;
    progress.show({"recording to " + options.file + ": " + std::to_string(std::min<long>(second, options.seconds)) +
                   " of " + std::to_string(options.seconds) + " s, " + std::to_string(events) + " events"});
  };
  show();
  for (;;) {
    // Wakes at least every 200 ms, so Ctrl-C and the progress line are seen even while no data
    // arrives.
    const auto result = reader.next(line, std::min(lastChance, Clock::now() + std::chrono::milliseconds(200)));
    // An interrupt keeps the file and the lines written so far.
    if (interrupt.interrupted()) {
      progress.finish();
      out << "stopped by Ctrl-C: " << events << " events in " << options.file << "\n";
      return ctlExitInterrupted;
    }
    if (result == LineReader::Result::line) {
      // The end marker is tested first, so it is never written to the file.
      if (const auto end = decodeRecordEnd(line)) {
        show();
        progress.finish();
        out << "recorded " << end->events << " events in " << options.seconds << " s to " << options.file
            << " (replay: pelmarik-replay < " << options.file << ")\n";
        if (end->dropped > 0) {
          err << "pelmarikctl: warning: " << end->dropped
              << " events were dropped: the engine could not hand them on fast enough\n";
        }
        return ctlExitOK;
      }
      if (line.empty()) continue;  // the engine checking that we are still here
      // Only lines that start as an object with a "t" key are counted; all other non-empty lines
      // are still written.
      if (line.starts_with("{\"t\"")) ++events;
      line.push_back('\n');
      if (!writeFileAll(file.get(), line)) {
        progress.finish();
        err << "pelmarikctl: record: writing " << options.file << " failed: " << std::strerror(errno) << "\n";
        return ctlExitRefused;
      }
    } else if (result == LineReader::Result::closed || Clock::now() >= lastChance) {
      progress.finish();
      err << "pelmarikctl: the engine ended the recording early (it stopped?); " << events << " events kept in "
          << options.file << "\n";
      return ctlExitRefused;
    }
    show();
  }
}

}  // namespace pelmarik
