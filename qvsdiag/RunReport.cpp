/*
 * Answers questions about a run's model without changing it: the command line as shell text, the
 * package behind an outcome, the distinct devices, and whether an outcome counts as a success.
 */
#include "RunReport.h"

#include <algorithm>

namespace qvsdiag {

namespace {

std::string Quoted(const std::string& word) {
  // An empty word is not plain, since unquoted it would vanish from the line.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-_./=:,+@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each ' closes the quote, adds \' and opens it
  // again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string CommandLineText(const RunReport& report) {
  std::string text = "qvsdiag";
  for (const std::string& word : report.commandLine) text += " " + Quoted(word);
  return text;
}

const Package* PackageOfOutcome(const RunReport& report, const TestOutcome& outcome) {
  const auto known = report.devicePackages.find(outcome.device);
  const auto& packages = report.environment.packages;
  // A recorded index that matches no package falls through to the processor, just as an unrecorded
  // device does.
  if (known != report.devicePackages.end()) {
    for (const Package& package : packages) {
      if (package.index == known->second) return &package;
    }
  }
  return outcome.processor ? PackageOfProcessor(report.environment, *outcome.processor) : nullptr;
}

std::vector<std::string> DevicesOf(const std::vector<TestOutcome>& outcomes) {
  std::vector<std::string> devices;
  for (const TestOutcome& outcome : outcomes) {
    if (std::find(devices.begin(), devices.end(), outcome.device) == devices.end()) {
      devices.push_back(outcome.device);
    }
  }
  return devices;
}

bool Succeeded(const TestOutcome& outcome) {
  return outcome.verdict == xml::passed || outcome.verdict == kSkipped;
}

}  // namespace qvsdiag
