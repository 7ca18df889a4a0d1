// qvsdiag: the command-line diagnostics host of the processor test component.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "ComponentError.h"
#include "ExitStatus.h"
#include "Help.h"
#include "Options.h"
#include "Paths.h"
#include "Request.h"
#include "StateLock.h"
#include "Text.h"
#include "hostapi/dvm.h"

namespace {

using namespace qvsdiag;

int Run(int argc, char** argv) {
  try {
    const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    InitializeTexts(LocaleDirectory(options));
    if (options.help || options.command == Command::kHelp) {
      const Command topic = HelpTopic(options);
      std::cout << (topic == Command::kNone ? GlobalHelp(HelpWidth())
                                            : CommandHelp(topic, HelpWidth()));
      return kSuccess;
    }
    if (options.version) return PrintVersion(options);
    // The host library chooses its platform at first use, which comes after this.
    if (options.platformFile) setenv("QVS_PLATFORM", options.platformFile->c_str(), 1);
    // Every answer of a broken platform file would be wrong; the host library has said why.
    if (!dvmGetPlatformStatus().fault.empty()) return kUsage;
    return RunCommand(options);
  } catch (const StateLockTimeout& error) {
    std::cerr << "qvsdiag: " << error.what() << '\n';
    return kUsage;
  } catch (const UsageError& error) {
    std::cerr << "qvsdiag: " << error.what() << "; see qvsdiag --help\n";
    return kUsage;
  } catch (const RequestError& error) {
    std::cerr << "qvsdiag: " << error.what() << '\n';
    return error.Status();
  } catch (const std::exception& error) {
    std::cerr << "qvsdiag: " << error.what() << '\n';
    return kComponentFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The component's message catalogs follow the user's locale.
  std::setlocale(LC_ALL, "");
  int status = Run(argc, argv);
  // Output that never arrived (a full disk, a closed pipe) must not look like success.
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
    std::cerr << "qvsdiag: cannot write to standard output: " << std::strerror(errno) << '\n';
    if (status == kSuccess) status = kFailed;
  }
  return status;
}
