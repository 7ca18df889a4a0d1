// How long each test took when it last ran, kept in a file beside the state file (STATE.times), so
// that the progress line can say how long a run is expected to take. Without a state file nothing
// is kept. A file that cannot be read or written only loses the expectation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qvsdiag {

class Durations {
 public:
  // `file`: where the times are kept; nothing keeps none.
  explicit Durations(std::optional<std::string> file);

  std::optional<double> Expected(const std::string& device, const std::string& test) const;
  // Remembers the time of a run that ended (passed or failed) and saves the file at once.
  void Record(const std::string& device, const std::string& test, double seconds);

 private:
  void Save() const;

  std::optional<std::string> file_;
  std::map<std::pair<std::string, std::string>, double> seconds_;
};

}  // namespace qvsdiag
