#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace mailwick {

// A failed file-system call: what() is the system's message and the path.
struct TFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void ThrowFileError(const std::string& path, int error = errno) {
  throw TFileError(std::string(std::strerror(error)) + ": " + path);
}

}  // namespace mailwick
