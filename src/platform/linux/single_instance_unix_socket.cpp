#include "platform/linux/single_instance_unix_socket.h"

#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sayloom::platform {
namespace {

// A hand-over is a few short texts; anything longer is not one of ours.
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::size_t kMaxConnections = 8;
constexpr int kAckTimeoutMs = 5000;
constexpr char kAck[] = "ok";

sockaddr_un address_of(const std::string& name, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name (not NUL-terminated).
  const std::size_t size = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

std::string system_error_text(int error) {
  return std::strerror(error);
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
          peer.uid != ::getuid() || self->connections_.size() >= kMaxConnections) {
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

SingleInstanceUnixSocket::SingleInstanceUnixSocket(std::string name) : name_(std::move(name)) {}

SingleInstanceUnixSocket::~SingleInstanceUnixSocket() {
  connections_.clear();
  if (listen_watch_ != 0) {
    g_source_remove(listen_watch_);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
  }
}

std::string SingleInstanceUnixSocket::name_for(std::string_view identifier,
                                               const std::filesystem::path& data_dir) {
  // FNV-1a of the folder keeps the name short (abstract names are at most 107 bytes).
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : data_dir.lexically_normal().string()) {
    hash = (hash ^ c) * 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  return std::string(identifier) + "/" + std::to_string(::getuid()) + "/" + hex;
}

std::expected<bool, std::string> SingleInstanceUnixSocket::try_listen() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return std::unexpected("cannot create the instance socket: " + system_error_text(errno));
  }
  socklen_t length = 0;
  sockaddr_un address = address_of(name_, &length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EADDRINUSE) {
      return false;
    }
    return std::unexpected("cannot bind the instance socket: " + system_error_text(error));
  }
  if (::listen(fd, 16) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected("cannot listen on the instance socket: " + system_error_text(error));
  }
  listen_fd_ = fd;
  listen_watch_ = g_unix_fd_add(fd, G_IO_IN, &Callbacks::accept_ready, this);
  return true;
}

std::expected<bool, std::string> SingleInstanceUnixSocket::try_hand_over(const SecondStart& self) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected("cannot create the instance socket: " + system_error_text(errno));
  }
  socklen_t length = 0;
  sockaddr_un address = address_of(name_, &length);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    ::close(fd);
    // The holder has just gone, or has bound the name and not yet begun to listen.
    if (error == ECONNREFUSED || error == ENOENT) {
      return false;
    }
    return std::unexpected("cannot reach the running instance: " + system_error_text(error));
  }
  if (!send_all(fd, encode(self)) || ::shutdown(fd, SHUT_WR) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected("cannot reach the running instance: " + system_error_text(error));
  }
  // Wait (bounded) for the running instance to take the hand-over. A busy instance still
  // gets the message from the socket later, so a missing answer is not a failure.
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, kAckTimeoutMs) > 0) {
    char ack[8];
    (void)::recv(fd, ack, sizeof(ack), 0);
  }
  ::close(fd);
  return true;
}

std::expected<SingleInstance::Role, std::string> SingleInstanceUnixSocket::claim(
    const SecondStart& self, SecondStartHandler handler) {
  if (listen_fd_ >= 0) {
    return std::unexpected(std::string("the instance is already claimed"));
  }
  handler_ = std::move(handler);
  // Two processes starting together: one binds, the other connects. A refused connection
  // means the holder is between bind and listen, or has just ended: look again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto listening = try_listen();
    if (!listening) {
      return std::unexpected(listening.error());
    }
    if (*listening) {
      return Role::Primary;
    }
    auto handed = try_hand_over(self);
    if (!handed) {
      return std::unexpected(handed.error());
    }
    if (*handed) {
      return Role::HandedOver;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(std::string("the running instance does not answer"));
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
