#include "JUnit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <stdexcept>

#include "Events.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

struct Counts {
  int tests = 0;
  int failures = 0;
  int errors = 0;
  int skipped = 0;
  double time = 0;

  void Add(const Counts& other) {
    tests += other.tests;
    failures += other.failures;
    errors += other.errors;
    skipped += other.skipped;
    time += other.time;
  }
};

void SetCounts(pugi::xml_node element, const Counts& counts) {
  element.append_attribute("tests") = counts.tests;
  element.append_attribute("failures") = counts.failures;
  element.append_attribute("errors") = counts.errors;
  element.append_attribute("skipped") = counts.skipped;
  // Sums of millisecond figures, rounded again so that no binary fraction shows.
  element.append_attribute("time") = std::round(counts.time * 1000) / 1000;
}

std::string ErrorMessage(const TestOutcome& outcome) {
  const std::string problem = ProblemText(outcome);
  return problem.empty() ? "the test ended " + outcome.verdict : problem;
}

// Adds the testcase and returns what it counts for.
Counts AddTestCase(pugi::xml_node suite, const TestOutcome& outcome) {
  Counts counts;
  counts.tests = 1;
  counts.time = outcome.elapsedSeconds;
  pugi::xml_node testcase = suite.append_child("testcase");
  testcase.append_attribute("classname") = outcome.device.c_str();
  const std::string name =
      outcome.cpu ? outcome.test + " cpu " + std::to_string(*outcome.cpu) : outcome.test;
  testcase.append_attribute("name") = name.c_str();
  testcase.append_attribute("time") = outcome.elapsedSeconds;
  if (outcome.verdict == kSkipped) {
    testcase.append_child("skipped").append_attribute("message") = outcome.reason.c_str();
    counts.skipped = 1;
    return counts;
  }
  if (outcome.verdict != xml::passed) {
    const bool failed = outcome.verdict != xml::canceled && outcome.verdict != xml::blocked;
    pugi::xml_node problem = testcase.append_child(failed ? "failure" : "error");
    problem.append_attribute("message") = ErrorMessage(outcome).c_str();
    problem.append_attribute("type") = outcome.verdict.c_str();
    const std::string text = ErrorMessage(outcome) + "\n" + outcome.output;
    problem.text() = text.c_str();
    (failed ? counts.failures : counts.errors) = 1;
  }
  if (!outcome.output.empty()) testcase.append_child("system-out").text() = outcome.output.c_str();
  return counts;
}

}  // namespace

void WriteJUnit(const std::string& path, const std::vector<TestOutcome>& outcomes) {
  pugi::xml_document document;
  pugi::xml_node suites = document.append_child("testsuites");
  suites.append_attribute("name") = "qvsdiag";
  Counts total;
  // Devices in the order of their first test, as run-all runs them.
  std::vector<std::string> devices;
  for (const TestOutcome& outcome : outcomes) {
    if (std::find(devices.begin(), devices.end(), outcome.device) == devices.end()) {
      devices.push_back(outcome.device);
    }
  }
  for (const std::string& device : devices) {
    pugi::xml_node suite = suites.append_child("testsuite");
    suite.append_attribute("name") = device.c_str();
    Counts counts;
    for (const TestOutcome& outcome : outcomes) {
      if (outcome.device == device) counts.Add(AddTestCase(suite, outcome));
    }
    SetCounts(suite, counts);
    total.Add(counts);
  }
  SetCounts(suites, total);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) document.save(file, "  ", pugi::format_default, pugi::encoding_utf8);
  if (!file.flush()) {
    throw std::runtime_error("cannot write the JUnit report '" + path +
                             "': " + std::strerror(errno));
  }
}

bool SaveJUnit(const std::string& path, const std::vector<TestOutcome>& outcomes) {
  try {
    WriteJUnit(path, outcomes);
    return true;
  } catch (const std::runtime_error& error) {
    ShowMessage(std::string("qvsdiag: ") + error.what());
    return false;
  }
}

}  // namespace qvsdiag
