#pragma once
// Serves AgentCommands on a per-user Unix-domain stream socket: one JSON command and a
// line feed per connection, answered by one JSON AgentResponse and a line feed. The
// accept thread reads every connection at once (AgentSocketIntake), so a client that
// sends nothing, trickles or floods holds up nobody else; each complete request is
// answered on a thread of its own. Only peers running as this process's user are
// handed to the handler, which therefore may run on several threads at once.
// A record request (AgentRecordRequest.h) goes to the record handler, which streams
// its answer on that same thread for as long as the recording lasts.

#include "PelmarikCore/DaemonIPC/AgentCommand.h"
#include "PelmarikCore/DaemonIPC/AgentRecordRequest.h"
#include "PelmarikCore/DaemonIPC/AgentResponse.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

// Why start() failed: domain "pelmarik.ipc", an errno value (or 1 for a path that is too
// long), and a text for logs.
struct AgentIPCError {
  std::string domain;
  int code = 0;
  std::string description;

  bool operator==(const AgentIPCError&) const = default;
};

class AgentSocketServer : public std::enable_shared_from_this<AgentSocketServer> {
 public:
  using Handler = std::function<AgentResponse(const AgentCommand&)>;
  // Sends bytes to the peer; false once it is gone (or stalls past the send timeout).
  using StreamWriter = std::function<bool(std::string_view bytes)>;
  // Writes the whole answer to a record request: the AgentResponse line, then, when
  // ok, the stream. Without one, record requests are answered "invalid IPC command".
  using RecordHandler = std::function<void(const AgentRecordRequest&, const StreamWriter&)>;

  // Requests stop being read once this many bytes are in hand.
  static constexpr std::size_t requestLimit = 16384;
  // A request must be complete this many seconds after its connection was accepted (what
  // arrived by then is decoded as it is); also the send timeout of the answer.
  static constexpr int ioTimeoutSeconds = 2;
  static constexpr int listenBacklog = 64;
  // Connections taken from the backlog per turn of the accept loop, well under the table's
  // size, so a turn never evicts what it has just taken.
  static constexpr std::size_t acceptBatch = 16;
  // Connections held at once, being read or answered. A newcomer past the limit closes
  // the one that has waited longest for its request; when all are being answered, it
  // waits in the backlog.
  static constexpr std::size_t maxConnections = 64;

  // Opens nothing; create with std::make_shared so the accept thread can hold it.
  AgentSocketServer(std::string path, Handler handler, RecordHandler recordHandler = nullptr);
  ~AgentSocketServer();

  AgentSocketServer(const AgentSocketServer&) = delete;
  AgentSocketServer& operator=(const AgentSocketServer&) = delete;

  // Binds and listens at path, then starts the accept thread; does not wait for a client.
  // A stale socket of ours at path is replaced; anything else there (another user's
  // socket, a regular file, a symlink) is left alone and start() fails.
  std::optional<AgentIPCError> start() EXCLUDES(lifecycleLock);

  // Ends serving and removes the socket file: the one this server bound, or, before any
  // start(), a stale socket of ours. A socket bound since by another server at the same
  // path is left alone, so destroying an old server cannot cut off its successor. Safe
  // before start() and after an earlier stop(). Requests being answered are finished
  // first: stop() joins the accept thread, which joins every answering thread, except
  // when the handler itself calls it (through its owner's destructor, say); the accept
  // thread, which holds the server, then ends on its own once those answers are sent.
  void stop() EXCLUDES(lifecycleLock);

  const std::string& socketPath() const { return path; }
  bool isRunning() const { return running.load(); }

 private:
  // Unlinks the file this server bound if it is still that file.
  void removeBoundSocket() REQUIRES(lifecycleLock);
  std::optional<AgentIPCError> startLocked(std::thread& previousThread) REQUIRES(lifecycleLock);
  // Joins (or, from the handler, lets go of) the accept thread of a run that was stopped.
  void releaseAcceptThread(std::thread thread);
  void acceptLoop(int fd);
  void handleClient(int clientFD, const std::string& request, std::optional<uid_t> peer);
  // True on a thread answering a request for this server.
  bool isAnsweringThread() const;

  const std::string path;
  // Written only by start() and stop(); the accept thread works on its own copy.
  std::atomic<int> listenFD{-1};
  std::atomic<bool> running{false};
  const Handler handler;
  const RecordHandler recordHandler;

  // Inode numbers are reused at once, so the change time tells a later file apart.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
  };
  Mutex lifecycleLock;
  // The socket file this server bound and has not removed yet.
  std::optional<FileIdentity> boundSocket GUARDED_BY(lifecycleLock);
  // Whether start() ever bound; before that, stop() clears a stale socket of ours.
  bool everBound GUARDED_BY(lifecycleLock) = false;
  std::thread acceptThread GUARDED_BY(lifecycleLock);
};

// Framing shared by the server and AgentSocketClient.
namespace AgentSocketWire {

// The longest socket path accepted, in bytes. Peers on platforms with a 104-byte
// sun_path rely on it, so it holds here too although Linux allows 107.
inline constexpr std::size_t maxPathBytes = 103;

// Reads 4096 bytes at a time until a read brings a line feed, the peer ends the stream,
// a read fails or times out, or at least `limit` bytes are in hand.
std::string readMessage(int fd, std::size_t limit);

// Writes every byte; false at the first write that fails or writes nothing.
bool writeAll(int fd, std::string_view bytes);

// The user ID of the process at the other end of a connected socket.
std::optional<uid_t> peerUID(int fd);

// Receive and send timeouts in whole seconds; 0 means no limit.
void setTimeouts(int fd, int seconds);

}  // namespace AgentSocketWire

}  // namespace pelmarik
