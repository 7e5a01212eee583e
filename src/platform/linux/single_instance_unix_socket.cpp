#include "platform/linux/single_instance_unix_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sayloom::platform {
namespace {

// A hand-over is a few short texts; anything longer is not one of ours.
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::size_t kMaxConnections = 8;
constexpr int kAckTimeoutMs = 5000;
constexpr char kAck[] = "ok";
// How long a start waits for an instance that holds the lock but does not listen yet (it is
// between taking the lock and listening, which takes microseconds unless it is stuck).
constexpr auto kListenWait = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(10);

std::string system_error_text(int error) {
  return std::strerror(error);
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", unsigned(mode & 07777));
  return text;
}

// Why the folder open at `fd` is not a private folder of this user; empty when it is one. The
// open descriptor is what gets used afterwards, so the folder checked is the folder used even
// if its path is swapped meanwhile.
std::string unsafe_reason(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return "cannot be examined: " + system_error_text(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return "is not a folder";
  }
  if (info.st_uid != ::geteuid()) {
    return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & 077) != 0) {
    return "lets other users in (mode " + octal_mode(info.st_mode) + ")";
  }
  return {};
}

// Opens `path` as a private folder of this user: the descriptor, or why it cannot be used.
// `follow_links` is false for a folder we name ourselves in a shared place, where a link
// could lead anywhere another user chose.
std::expected<int, std::string> open_private_folder(const std::filesystem::path& path,
                                                    bool follow_links) {
  if (!path.is_absolute()) {
    return std::unexpected(std::string("is not an absolute path"));
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      return std::unexpected(std::string("is not a folder"));
    }
    return std::unexpected("cannot be opened: " + system_error_text(error));
  }
  std::string reason = unsafe_reason(fd);
  if (!reason.empty()) {
    ::close(fd);
    return std::unexpected(std::move(reason));
  }
  return fd;
}

std::string encode(const SecondStart& start) {
  std::string message = start.working_dir;
  message.push_back('\0');
  for (const std::string& arg : start.args) {
    message += arg;
    message.push_back('\0');
  }
  return message;
}

SecondStart decode(const std::string& message) {
  SecondStart start;
  std::size_t begin = 0;
  bool first = true;
  while (begin < message.size()) {
    std::size_t end = message.find('\0', begin);
    if (end == std::string::npos) {
      end = message.size();
    }
    std::string part = message.substr(begin, end - begin);
    if (first) {
      start.working_dir = std::move(part);
      first = false;
    } else {
      start.args.push_back(std::move(part));
    }
    begin = end + 1;
  }
  return start;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += std::size_t(n);
  }
  return true;
}

std::string fnv1a_hex(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash = (hash ^ c) * 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The folder as the system finds it, so that every spelling of one data folder (through a
// link, with "..", doubled slashes) names one channel. The data-folder lock is taken on the
// folder itself, whatever it is called; a channel named after the letters would leave a start
// through a link facing a locked folder with nobody to hand over to. A folder not made yet (the
// first start makes it only after the claim) is resolved as far as it exists, which gives the
// same path the folder resolves to once it is made.
std::filesystem::path resolved_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  if (error || resolved.empty()) {
    // A part that cannot be examined: the letters are all there is to go by.
    resolved = folder.lexically_normal();
  }
  // Only a part that does not exist yet keeps a trailing separator; the folder is the same.
  if (!resolved.has_filename() && resolved.has_relative_path()) {
    resolved = resolved.parent_path();
  }
  return resolved;
}

}  // namespace

struct SingleInstanceUnixSocket::Connection {
  SingleInstanceUnixSocket* owner = nullptr;
  int fd = -1;
  unsigned watch = 0;
  std::string message;

  ~Connection() {
    if (watch != 0) {
      g_source_remove(watch);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

struct SingleInstanceUnixSocket::Callbacks {
  static gboolean accept_ready(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<SingleInstanceUnixSocket*>(data);
    while (true) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) {
        break;  // EAGAIN: nothing more waiting (or a transient error: try at the next wake)
      }
      // Only the same user may hand over to us.
      ucred peer{};
      socklen_t size = sizeof(peer);
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
          peer.uid != ::geteuid() || self->connections_.size() >= kMaxConnections) {
        ::close(client);
        continue;
      }
      auto connection = std::make_unique<Connection>();
      connection->owner = self;
      connection->fd = client;
      connection->watch = g_unix_fd_add(client, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                        &Callbacks::connection_ready, connection.get());
      Connection* key = connection.get();
      self->connections_.emplace(key, std::move(connection));
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean connection_ready(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    char buffer[4096];
    while (true) {
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n > 0) {
        connection->message.append(buffer, std::size_t(n));
        if (connection->message.size() > kMaxMessage) {
          connection->watch = 0;
          connection->owner->connections_.erase(connection);  // closes without a hand-over
          return G_SOURCE_REMOVE;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return G_SOURCE_CONTINUE;
      }
      // End of the message (or a broken connection, which still counts as a second start:
      // the other process did reach us).
      connection->watch = 0;
      connection->owner->finish(connection);
      return G_SOURCE_REMOVE;
    }
  }
};

SingleInstanceUnixSocket::SingleInstanceUnixSocket(Place place) : place_(std::move(place)) {}

SingleInstanceUnixSocket::~SingleInstanceUnixSocket() {
  connections_.clear();
  if (listen_watch_ != 0) {
    g_source_remove(listen_watch_);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Still under our lock, so the name is ours to remove.
    (void)::unlinkat(folder_fd_, place_.socket_name.c_str(), 0);
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
  }
  if (folder_fd_ >= 0) {
    ::close(folder_fd_);
  }
}

SingleInstanceUnixSocket::Place SingleInstanceUnixSocket::place_for(
    std::string_view identifier, const std::filesystem::path& data_dir) {
  Place place;
  // A hash of the folder keeps the name short (socket paths are at most 107 bytes).
  place.socket_name =
      std::string(identifier) + "-" + fnv1a_hex(resolved_folder(data_dir).string()) + ".socket";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    place.runtime_dir = std::filesystem::path(runtime);
  }
  const char* temp = std::getenv("TMPDIR");
  place.fallback_parent = temp != nullptr && temp[0] == '/' ? temp : "/tmp";
  place.fallback_name = std::string(identifier) + "-" + std::to_string(::geteuid());
  return place;
}

std::expected<void, std::string> SingleInstanceUnixSocket::open_folder() {
  std::string runtime_problem;
  if (place_.runtime_dir) {
    auto opened = open_private_folder(*place_.runtime_dir, true);
    if (opened) {
      folder_fd_ = *opened;
      folder_path_ = *place_.runtime_dir;
      return {};
    }
    runtime_problem = "XDG_RUNTIME_DIR " + place_.runtime_dir->string() + " " + opened.error();
  }
  const std::filesystem::path fallback = place_.fallback_parent / place_.fallback_name;
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    return std::unexpected("cannot create the private folder " + fallback.string() + ": " +
                           system_error_text(error) +
                           (runtime_problem.empty() ? "" : "; " + runtime_problem));
  }
  auto opened = open_private_folder(fallback, false);
  if (!opened) {
    return std::unexpected("the folder " + fallback.string() + " " + opened.error() +
                           (runtime_problem.empty() ? "" : "; " + runtime_problem));
  }
  folder_fd_ = *opened;
  folder_path_ = fallback;
  if (!runtime_problem.empty()) {
    notice_ =
        runtime_problem + "; the single-instance socket is in " + fallback.string() + " instead";
  }
  return {};
}

std::string SingleInstanceUnixSocket::address() const {
  // Through our descriptor of the checked folder: the path is short whatever the folder's
  // length, and it reaches the folder that was checked even if its name now leads elsewhere.
  return "/proc/self/fd/" + std::to_string(folder_fd_) + "/" + place_.socket_name;
}

namespace {

std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return std::unexpected("the socket path is too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

std::expected<void, std::string> SingleInstanceUnixSocket::listen_here() {
  const auto target = socket_address(address());
  if (!target) {
    return std::unexpected(target.error());
  }
  // We hold the lock and nothing answered on the socket, so a socket file here was left by an
  // instance that has ended (crashed).
  if (::unlinkat(folder_fd_, place_.socket_name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected("cannot remove the old instance socket in " + folder_path_.string() +
                           ": " + system_error_text(errno));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return std::unexpected("cannot create the instance socket: " + system_error_text(errno));
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*target), sizeof(*target)) != 0 ||
      ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected("cannot listen on the instance socket in " + folder_path_.string() +
                           ": " + system_error_text(error));
  }
  listen_fd_ = fd;
  listen_watch_ = g_unix_fd_add(fd, G_IO_IN, &Callbacks::accept_ready, this);
  return {};
}

std::expected<SingleInstanceUnixSocket::Outcome, std::string> SingleInstanceUnixSocket::hand_over(
    const SecondStart& self) {
  const auto target = socket_address(address());
  if (!target) {
    return std::unexpected(target.error());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected("cannot create the instance socket: " + system_error_text(errno));
  }
  // A running instance whose queue of connections is full must not hold this start forever.
  timeval limit{.tv_sec = kAckTimeoutMs / 1000, .tv_usec = 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*target), sizeof(*target)) != 0) {
    const int error = errno;
    ::close(fd);
    // Nobody listens: the lock holder has not begun to listen yet, or has just ended, or there
    // is no instance at all.
    if (error == ECONNREFUSED || error == ENOENT) {
      return Outcome::NotListening;
    }
    return std::unexpected("cannot reach the running instance in " + folder_path_.string() + ": " +
                           system_error_text(error));
  }
  // The folder is ours alone, but the listener is checked too: arguments go only to a process
  // of this user, and only such a process may make this start end.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected("the instance socket in " + folder_path_.string() +
                           " is held by another user (uid " + std::to_string(peer.uid) + ")");
  }
  if (!send_all(fd, encode(self)) || ::shutdown(fd, SHUT_WR) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected("cannot reach the running instance in " + folder_path_.string() + ": " +
                           system_error_text(error));
  }
  // Wait (bounded) for the running instance to take the hand-over. A busy instance still gets
  // the message from the socket later, so a missing answer is not a failure; a connection
  // closed without an answer was turned away (too many at once): try again.
  pollfd wait{fd, POLLIN, 0};
  Outcome outcome = Outcome::Done;
  if (::poll(&wait, 1, kAckTimeoutMs) > 0) {
    char ack[8];
    if (::recv(fd, ack, sizeof(ack), 0) <= 0) {
      outcome = Outcome::TurnedAway;
    }
  }
  ::close(fd);
  return outcome;
}

std::expected<SingleInstance::Role, std::string> SingleInstanceUnixSocket::claim(
    const SecondStart& self, SecondStartHandler handler) {
  if (folder_fd_ >= 0) {
    return std::unexpected(std::string("the instance is already claimed"));
  }
  handler_ = std::move(handler);
  if (auto opened = open_folder(); !opened) {
    return std::unexpected("no private folder for the single-instance socket: " + opened.error());
  }
  const std::string lock_name = place_.socket_name + ".lock";
  lock_fd_ =
      ::openat(folder_fd_, lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    return std::unexpected("cannot open the instance lock in " + folder_path_.string() + ": " +
                           system_error_text(errno));
  }
  // The running instance holds the lock for its whole life; the kernel lets go of it when the
  // process ends, however it ends. Two starts at once: one takes the lock, the other waits
  // until it listens.
  const auto deadline = std::chrono::steady_clock::now() + kListenWait;
  while (true) {
    const bool locked = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno == EINTR) {
      continue;
    }
    if (!locked && errno != EWOULDBLOCK) {
      const int error = errno;
      release_lock();
      return std::unexpected("cannot take the instance lock in " + folder_path_.string() + ": " +
                             system_error_text(error));
    }
    // Even with the lock, the socket is tried first: when the lock file was removed under the
    // running instance, the lock just taken is on a new file and that instance still listens.
    auto handed = hand_over(self);
    if (!handed) {
      release_lock();
      return std::unexpected(handed.error());
    }
    if (*handed == Outcome::Done) {
      release_lock();
      return Role::HandedOver;
    }
    if (locked && *handed == Outcome::NotListening) {
      if (auto listening = listen_here(); !listening) {
        release_lock();
        return std::unexpected(listening.error());
      }
      return Role::Primary;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      release_lock();
      return std::unexpected("the running instance in " + folder_path_.string() +
                             " does not answer");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

void SingleInstanceUnixSocket::release_lock() {
  // Only a process that runs on as the instance keeps the lock file open; one that ends, or
  // runs alone without a channel, must not look like the running instance to later starts.
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

void SingleInstanceUnixSocket::finish(Connection* connection) {
  SecondStart start = decode(connection->message);
  (void)send_all(connection->fd, kAck);
  connections_.erase(connection);
  if (handler_) {
    handler_(std::move(start));
  }
}

}  // namespace sayloom::platform
