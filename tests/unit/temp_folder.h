// A fresh program folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <cstdlib>

namespace mailwick::testing {

class TTempFolder {
 public:
  TTempFolder() {
    // mkdtemp replaces the XXXXXX in pattern's own buffer, so on success pattern holds the created
    // folder's path; on failure it throws, so no test runs without its folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "mailwick-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Root = pattern + "/";
  }
  ~TTempFolder() {
    // With an error_code, remove_all reports failure instead of throwing, so the destructor never
    // throws.
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  // Copying is deleted because each copy's destructor would remove the same folder.
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // With a trailing "/", like the program folder.
  const std::string& Path() const { return Root; }

  void Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Root + relative).parent_path());
    std::ofstream(Root + relative, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Root + relative, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // Unlike TTestFolder::Exists, this is also true for folders.
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Root + relative); }

 private:
  std::string Root;
};

}  // namespace mailwick::testing
