// qvsdiag: the command-line diagnostics host of the processor test component.
#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "ComponentError.h"
#include "ExitStatus.h"
#include "Options.h"
#include "Request.h"
#include "hostapi/dvm.h"

int main(int argc, char** argv) {
  using namespace qvsdiag;
  // The component's message catalogs follow the user's locale.
  std::setlocale(LC_ALL, "");
  try {
    const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << UsageText();
      return kSuccess;
    }
    if (options.version) return PrintVersion(options);
    // The host library chooses its platform at first use, which comes after this.
    if (options.platformFile) setenv("QVS_PLATFORM", options.platformFile->c_str(), 1);
    // Every answer of a broken platform file would be wrong; the host library has said why.
    if (!dvmGetPlatformStatus().fault.empty()) return kUsage;
    return RunCommand(options);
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
