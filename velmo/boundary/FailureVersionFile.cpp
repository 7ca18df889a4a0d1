// The failure version file: in factory mode from the diagnostics boot medium, a failed run leaves
// the component's version beside the working directory for the factory's tooling.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "boundary/Exports.h"
#include "hostapi/Utilities.h"
#include "hostapi/dvm.h"

namespace {

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

extern "C" void CreateTestComponentFailureLogFile(const std::string& libraryName) {
  const bool isLibrary = libraryName.find(".so") != std::string::npos;
  if (!dvmIsFactory() || !dvmIsDiagsCD() || !isLibrary) return;
  // The name comes from command input: only a plain file name in the working directory.
  if (!IsPlainFileName(libraryName)) {
    dbgprintf("Failure version file not written: \"%s\" is not a plain file name\n",
              libraryName.c_str());
    return;
  }
  const std::string path = "./" + libraryName + ".failure.version";
  // Created only where nothing exists, a link included: a link planted there is never followed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    struct stat info {};
    if (errno == EEXIST && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      dbgprintf("Failure version file not written: %s is a link\n", path.c_str());
    }
    return;
  }
  const std::string text = std::string(kDiagVersionElement) + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    dbgprintf("Failure version file %s: %s\n", path.c_str(), std::strerror(errno));
  }
  close(fd);
}
