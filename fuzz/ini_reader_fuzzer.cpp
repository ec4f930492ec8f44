// The settings file is edited by hand and reread by the watcher. Any text
// must read, the typed reads must not fail, and a value written must read
// back while every line it does not touch survives the rewrite.
#include "core/ini_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  TIniFile ini = TIniFile::Parse(fuzz::AsText(data, size));
  for (const char* section : {"general", "services", "clients"}) {
    for (const auto& [key, value] : ini.ReadSection(section)) {
      ini.ReadInteger(section, key, 0);
      ini.ReadInteger64(section, key);
      ini.ReadBool(section, key, false);
    }
  }
  const auto before = ini.ReadSection("general");
  ini.WriteString("services", "webroot", "/srv/www");
  ini.WriteInteger("services", "webport", 8080);
  FUZZ_CHECK(ini.ReadString("services", "webroot", "") == "/srv/www");
  FUZZ_CHECK(ini.ReadInteger("services", "webport", 0) == 8080);

  TIniFile reread = TIniFile::Parse(ini.Text());
  FUZZ_CHECK(reread.ReadString("services", "webroot", "") == "/srv/www");
  FUZZ_CHECK(reread.ReadInteger("services", "webport", 0) == 8080);
  FUZZ_CHECK(reread.ReadSection("general") == before);
  return 0;
}
