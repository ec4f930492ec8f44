// For fuzz targets whose code under test may open connections or look up
// names that the input chooses (the admin site's tools, a reverse lookup):
// the process moves into a network namespace of its own with only loopback
// up, so whatever the input names, no packet leaves the machine. A target
// that cannot get one refuses to run rather than run unfenced.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mailwick::fuzz {

namespace detail {

inline bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

}  // namespace detail

// Call once, before any thread starts (an unprivileged user namespace can
// only be entered by a single-threaded process).
inline void EnterOwnNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Not privileged: a user namespace of our own grants the right, with
    // our own ids mapped so files keep their owner.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 ||
        !detail::WriteProcFile("/proc/self/setgroups", "deny") ||
        !detail::WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !detail::WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      std::fprintf(stderr, "this fuzz target needs a network namespace of its own: %s\n", std::strerror(errno));
      std::exit(1);
    }
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) std::abort();
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
    std::fprintf(stderr, "cannot bring loopback up in the fuzz target's namespace: %s\n", std::strerror(errno));
    std::exit(1);
  }
  ::close(fd);
}

}  // namespace mailwick::fuzz
