#include "platform/shell_open.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/text.h"

extern char** environ;

namespace mailwick {

namespace {

constexpr std::string_view kOpener = "xdg-open";

std::string DefaultSearchPath() {
  size_t length = ::confstr(_CS_PATH, nullptr, 0);
  if (length == 0) return "/usr/bin:/bin";
  std::string path(length, '\0');
  ::confstr(_CS_PATH, path.data(), length);
  path.resize(length - 1);
  return path;
}

// Owns the spawn attributes and file actions for the one call.
struct TSpawnSetup {
  posix_spawnattr_t Attributes;
  posix_spawn_file_actions_t Actions;

  TSpawnSetup() {
    ::posix_spawnattr_init(&Attributes);
    ::posix_spawn_file_actions_init(&Actions);
    // Whatever this process blocks or ignores is none of the opened program's
    // business; its own session keeps a Ctrl-C meant for Mailwick away from it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&Attributes, &none);
    ::posix_spawnattr_setsigdefault(&Attributes, &all);
    ::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    ::posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ~TSpawnSetup() {
    ::posix_spawn_file_actions_destroy(&Actions);
    ::posix_spawnattr_destroy(&Attributes);
  }
};

}  // namespace

std::optional<std::string> FindProgramInPath(std::string_view program, std::string_view searchPath) {
  for (const std::string& folder : SplitText(searchPath, ':')) {
    // An empty entry means the current folder, which is no place to take a
    // program from for a server.
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool ShellOpen(const std::string& target) {
  const char* path = std::getenv("PATH");
  std::optional<std::string> opener = FindProgramInPath(kOpener, path ? path : DefaultSearchPath());
  if (!opener) return false;

  TSpawnSetup setup;
  std::string argument0(kOpener);
  std::string argument1 = target;
  char* arguments[] = {argument0.data(), argument1.data(), nullptr};
  pid_t child;
  if (::posix_spawn(&child, opener->c_str(), &setup.Actions, &setup.Attributes, arguments, environ) != 0)
    return false;

  // The opener may outlive a browser start by a long time; a thread of its
  // own waits for it so the main thread never blocks and no zombie is left.
  std::thread([child] {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace mailwick
