// What every fuzz target shares: a property check that stops the run with a
// readable reason (libFuzzer then saves the input), and a scratch program
// folder for targets that work on files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace mailwick::fuzz {

[[noreturn]] inline void PropertyFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? void() : ::mailwick::fuzz::PropertyFailed(#condition, __FILE__, __LINE__))

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One folder per fuzzer process, made at the first call and kept for the
// whole run (removed at exit); ends with "/" like the program folder.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    // Memory-backed when possible: the durable writes sync every file.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "mailwick-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    static std::string removeAtExit = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return pattern + "/";
  }();
  return folder;
}

}  // namespace mailwick::fuzz
