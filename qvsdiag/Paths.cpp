/*
 * Resolves file locations in order of precedence: an explicit option first, then, for the library
 * and the state file, the environment, then places derived from the program's folder or the user's
 * home. File system calls use the error_code overloads, so a failed lookup moves on to a fallback
 * rather than throwing.
 */
#include "Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Events.h"

namespace qvsdiag {

namespace fs = std::filesystem;

namespace {

// A variable set to the empty string counts as unset.
std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Base folders must be absolute; a relative one is ignored, as if unset.
std::optional<fs::path> AbsoluteEnvironment(const char* name) {
  const auto value = Environment(name);
  if (!value || fs::path(*value).is_relative()) return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> DefaultStateFolder() {
  if (const auto state = AbsoluteEnvironment("XDG_STATE_HOME")) return *state / "qvsdiag";
  if (const auto home = AbsoluteEnvironment("HOME")) return *home / ".local/state/qvsdiag";
  return std::nullopt;
}

}  // namespace

std::string ProgramDirectory() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().string();
}

std::string ComponentLibraryPath(const Options& options) {
  // A path from the option or the variable is returned as given, without checking that it exists.
  if (options.library) return *options.library;
  if (const auto library = Environment("QVS_VELMO_LIBRARY")) return *library;
  const std::string folder = ProgramDirectory();
  if (folder.empty()) return "libvelmo.so";
  // Beside the program in the build tree; under lib/velmo in an installed tree.
  const std::string beside = folder + "/libvelmo.so";
  // The ".." is removed from the text alone: a program in /usr/bin gives
  // /usr/lib/velmo/libvelmo.so.
  const fs::path installed = fs::path(folder + "/../lib/velmo/libvelmo.so").lexically_normal();
  std::error_code error;
  // When neither file exists, the path beside the program is returned.
  if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed.string();
  return beside;
}

std::optional<std::string> LocaleDirectory(const Options& options) {
  if (options.localeDir) return options.localeDir;
  const std::string folder = ProgramDirectory();
  if (folder.empty()) return std::nullopt;
  // The first existing directory wins. For /usr/bin the order is /usr/locale, /usr/share/locale,
  // /usr/bin/locale.
  for (const char* candidate : {"/../locale", "/../share/locale", "/locale"}) {
    std::error_code error;
    const fs::path path = fs::path(folder + candidate).lexically_normal();
    if (fs::is_directory(path, error)) return path.string();
  }
  return std::nullopt;
}

std::optional<std::string> StateFile(const Options& options) {
  if (options.noState) return std::nullopt;
  // The given path is used as it is; only the default location gets its folder created.
  if (options.stateFile) return options.stateFile;
  const auto folder = DefaultStateFolder();
  if (!folder) return std::nullopt;
  std::error_code error;
  // Creates missing parents too, and an existing folder is not an error.
  fs::create_directories(*folder, error);
  if (error) {
    ShowMessage("qvsdiag: cannot create the state folder '" + folder->string() + "' (" +
                error.message() + "); running without state");
    return std::nullopt;
  }
  return (*folder / "state.bin").string();
}

}  // namespace qvsdiag
