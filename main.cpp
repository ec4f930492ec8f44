// mailwick: everything lives in the executable's folder; the application
// does the rest.
#include <exception>

#include "core/application.h"
#include "platform/message_box.h"
#include "platform/program_files.h"

int main() {
  using namespace mailwick;
  try {
    const std::string executable = ExecutablePath();
    const std::string folder = ProgramFolderOf(executable);
    TApplication application({executable, folder, folder + SettingsFileNameOf(executable)});
    return application.Run();
  } catch (const std::exception& failure) {
    ShowErrorMessage(failure.what());
    return kExitStartFailure;
  }
}
