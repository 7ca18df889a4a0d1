#include "Durations.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qvsdiag {

namespace {

// A file of this machine's tests is small; anything larger is not ours and is not read.
constexpr std::size_t kMaxEntries = 4096;

}  // namespace

Durations::Durations(std::optional<std::string> file) : file_(std::move(file)) {
  if (!file_) return;
  std::ifstream in(*file_);
  // Each line: DEVICE TAB TEST TAB SECONDS.
  for (std::string line; seconds_.size() < kMaxEntries && std::getline(in, line);) {
    std::istringstream fields(line);
    std::string device, test;
    double seconds = -1;
    if (std::getline(fields, device, '\t') && std::getline(fields, test, '\t') &&
        (fields >> seconds) && seconds >= 0 && seconds < 1e7) {
      seconds_[{device, test}] = seconds;
    }
  }
}

std::optional<double> Durations::Expected(const std::string& device,
                                          const std::string& test) const {
  const auto found = seconds_.find({device, test});
  if (found == seconds_.end()) return std::nullopt;
  return found->second;
}

void Durations::Record(const std::string& device, const std::string& test, double seconds) {
  if (!file_ || device.find_first_of("\t\n") != std::string::npos ||
      test.find_first_of("\t\n") != std::string::npos) {
    return;
  }
  seconds_[{device, test}] = seconds;
  Save();
}

void Durations::Save() const {
  // Written aside and renamed, so that a run ended midway leaves the old file whole.
  const std::string written = *file_ + ".new";
  {
    std::ofstream out(written, std::ios::trunc);
    out.imbue(std::locale::classic());
    for (const auto& [key, seconds] : seconds_) {
      out << key.first << '\t' << key.second << '\t' << seconds << '\n';
    }
    if (!out.flush()) {
      std::remove(written.c_str());
      return;
    }
  }
  if (std::rename(written.c_str(), file_->c_str()) != 0) std::remove(written.c_str());
}

}  // namespace qvsdiag
