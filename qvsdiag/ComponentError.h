// The component library cannot be loaded or does not behave as a component (exit status 3).
#pragma once

#include <stdexcept>

namespace qvsdiag {

class ComponentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qvsdiag
