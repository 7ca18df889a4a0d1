/*
 * Builds TestOutcome values and derives from them what reports show. OutcomeOfReply reads one
 * reply, SkippedOutcome stands in where no run took place, and CaseName, ProblemText and Count
 * work on either kind.
 */
#include "Outcome.h"

#include <cstdlib>
#include <regex>

#include "Xml.h"

namespace qvsdiag {

namespace {

// The component ends an error's text with its translation of "Ran on CPU " and the number.
const std::regex kRanOnCpu("CPU ([0-9]{1,4})\\s*$");

}  // namespace

// pugixml returns empty text for missing attributes and children, so an incomplete reply leaves
// fields empty instead of failing. The pinning, pass and start and end times are not filled in
// here.
TestOutcome OutcomeOfReply(const std::string& device, const std::string& test, pugi::xml_node reply,
                           double elapsedSeconds) {
  TestOutcome outcome;
  outcome.device = device;
  outcome.test = test;
  outcome.elapsedSeconds = elapsedSeconds;
  const bool isError = std::string(reply.name()) == xml::error;
  // An error reply means the run never produced a result: it failed.
  outcome.verdict = isError ? xml::failed : reply.attribute(xml::currentState).value();
  outcome.errorReply = isError;
  outcome.testTime = reply.attribute(xml::testTime).value();
  outcome.output = reply.child(xml::output).text().get();
  // An error reply is itself the error element; a result carries it as a child. A result without
  // one yields a null node, and the error fields stay empty.
  const pugi::xml_node error = isError ? reply : reply.child(xml::error);
  outcome.errorCode = error.attribute(xml::errorCode).value();
  outcome.key = error.attribute(xml::key).value();
  outcome.detail = error.attribute(xml::detail).value();
  outcome.errorText = error.text().get();
  // Comes before the processor search and ProblemText, so both see the key when there is no text.
  if (outcome.errorText.empty()) outcome.errorText = outcome.key;
  outcome.processor = ProcessorOfErrorText(outcome.errorText);
  return outcome;
}

TestOutcome SkippedOutcome(const std::string& device, const std::string& test,
                           const std::string& reason) {
  TestOutcome outcome;
  outcome.device = device;
  outcome.test = test;
  outcome.verdict = kSkipped;
  outcome.reason = reason;
  return outcome;
}

// Only a number at the very end counts, trailing white space aside: "Ran on CPU 12" gives 12. The
// pattern's limit of four digits keeps std::stoi in range.
std::optional<int> ProcessorOfErrorText(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, kRanOnCpu)) return std::nullopt;
  return std::stoi(match[1].str());
}

std::string CaseName(const TestOutcome& outcome) {
  return outcome.cpu ? outcome.test + " cpu " + std::to_string(*outcome.cpu) : outcome.test;
}

std::string ProblemText(const TestOutcome& outcome) {
  if (outcome.verdict == kSkipped) return outcome.reason;
  if (outcome.detail.empty()) return outcome.errorText;
  return outcome.errorText + " (" + outcome.detail + ")";
}

// Each outcome raises `tests` and exactly one other counter, so those five add up to `tests`. An
// empty verdict lands in `failed`.
Tally Count(const std::vector<TestOutcome>& outcomes) {
  Tally tally;
  for (const TestOutcome& outcome : outcomes) {
    ++tally.tests;
    if (outcome.verdict == xml::passed) {
      ++tally.passed;
    } else if (outcome.verdict == xml::canceled) {
      ++tally.canceled;
    } else if (outcome.verdict == xml::blocked) {
      ++tally.blocked;
    } else if (outcome.verdict == kSkipped) {
      ++tally.skipped;
    } else {
      ++tally.failed;
    }
  }
  return tally;
}

}  // namespace qvsdiag
