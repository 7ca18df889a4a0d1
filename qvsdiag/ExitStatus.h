// qvsdiag's exit statuses; scripts rely on them.
#pragma once

namespace qvsdiag {

enum ExitStatus : int {
  kSuccess = 0,
  kFailed = 1,            // a test failed, was canceled or blocked, or the reply is an error
  kUsage = 2,             // bad command line
  kComponentFailure = 3,  // the library cannot be loaded or does not behave as a component
};

}  // namespace qvsdiag
