// The checks run, run-all and diagnose make before they send anything: the device and test must
// be ones the component has, and every NAME=VALUE a parameter the test describes, of its type and
// within its range. A typo is a usage error, never a test that runs with a wrong value or fails
// as if the processor had.
#pragma once

#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "Xml.h"

namespace qvsdiag {

// A well-formed command line that asks for something the component does not have (exit status
// 2), or a request the component could not answer (1): one line. `key` and `detail` go into the
// JSON error record.
class RequestError : public std::runtime_error {
 public:
  RequestError(const std::string& key, const std::string& detail, const std::string& message,
               int status = kUsage)
      : std::runtime_error(message), key_(key), detail_(detail), status_(status) {}
  const std::string& Key() const { return key_; }
  const std::string& Detail() const { return detail_; }
  int Status() const { return status_; }

 private:
  std::string key_;
  std::string detail_;
  int status_;
};

// The `name` attributes of the children `element` of `parent`, in order.
std::vector<std::string> ChildNames(pugi::xml_node parent, const char* element);

pugi::xml_node NamedChild(pugi::xml_node parent, const char* element, const std::string& name);

// The name closest to `given` (ignoring case, a few letters apart at most); empty when none is.
std::string ClosestName(const std::string& given, const std::vector<std::string>& names);

[[noreturn]] void ThrowUnknownDevice(const std::string& device,
                                     const std::vector<std::string>& devices);
// `where` says whose tests `tests` are ("in the catalogue", "on PHYSICALCPU0").
[[noreturn]] void ThrowUnknownTest(const std::string& test, const std::string& where,
                                   const std::vector<std::string>& tests);

// Every parameter against the test elements that will receive it: its name must be described by
// one of them, and its value fit each one that describes it.
void CheckParameters(const std::vector<pugi::xml_node>& tests, const Attributes& parameters);

// True when the reply is, or carries, the component's "Device not found" error.
bool NamesUnknownDevice(pugi::xml_node reply);

}  // namespace qvsdiag
