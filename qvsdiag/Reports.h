// The reports of one invocation: the JSON lines on standard output as it goes (--json), and at the
// end the report files (--junit, --ocp, --metrics), all written from one RunReport. The
// environment is read once, at the start, and only when some report asks for it.
#pragma once

#include <pugixml.hpp>

#include "Component.h"
#include "Options.h"
#include "RunReport.h"

namespace qvsdiag {

class Reports {
 public:
  // Reads the environment (asking the component for its version) and prints the run record.
  Reports(const Options& options, Component& component, WallClock::time_point start);

  const RunReport& report() const { return report_; }
  const std::vector<TestOutcome>& Outcomes() const { return report_.outcomes; }
  void Add(const TestOutcome& outcome) { report_.outcomes.push_back(outcome); }
  void AddError(const RunError& error) { report_.errors.push_back(error); }
  void SetBurnIn(const BurnInTotals& totals) { report_.burnIn = totals; }
  // Notes which package each device of an identification reply tests.
  void NoteDevices(pugi::xml_node identification);

  // Ends the run: writes the report files and the summary record. Returns `exitStatus`, raised
  // to kFailed when a report file could not be written.
  int Finish(int exitStatus);

 private:
  const Options& options_;
  RunReport report_;
};

}  // namespace qvsdiag
