/*
 * Expands a test plan into single runs, repeats them in passes and sums up their outcomes. Expand
 * fixes the list of runs once; BurnIn then takes each run through start, test, attribution and
 * output, and feeds the outcome to a Summary. The Summary keeps one entry per device, test and
 * processor, from which the closing table, the JSON records and the report files are built.
 * CheckBurnInOptions must run before RunBurnIn, because BurnIn reads the parsed counts and not the
 * option texts. A signal is handled on a second thread that cancels the current test through the
 * shared RunningTest.
 */
#include "BurnIn.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "CancelOnInterrupt.h"
#include "EachCpu.h"
#include "Environment.h"
#include "Events.h"
#include "ExitStatus.h"
#include "Json.h"
#include "Outcome.h"
#include "RunningTest.h"
#include "Table.h"
#include "TestRun.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr long kMaxRepeat = 1000000;
// Comes to 31622400 seconds, eight digits, so it stays within the nine digits WholeNumber accepts.
constexpr long kMaxDurationSeconds = 366L * 24 * 3600;
// Error keys are fixed texts, so few; the bound keeps a summary's size independent of the passes.
constexpr std::size_t kMaxErrorKeys = 16;
constexpr const char* kCpuAttribute = "cpu";
constexpr const char* kAfterCancel = "canceled before it started";

[[noreturn]] void Fail(const std::string& reason) { throw UsageError(reason); }

// Accepts digits only, so signs, spaces and fractions give nothing, as does zero. Nine digits at
// most fit even a 32-bit long, so stol cannot throw. Leading zeros pass: "007" is 7.
std::optional<long> WholeNumber(const std::string& text, long max) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const long value = std::stol(text);
  if (value < 1 || value > max) return std::nullopt;
  return value;
}

// Rounds to the nearest second and expects a value that is not negative. Hours are not wrapped
// into days: 3725.6 gives "01:02:06" and 360000 gives "100:00:00".
std::string ClockText(double seconds) {
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

// Gives an explicit null for a missing value, so the key stays present in every record.
json Optional(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

// One device, test and processor over every pass.
struct SummaryEntry {
  std::string device;
  std::string test;
  // Empty when the run was not placed on a processor of its own; it is part of the entry's
  // identity in EntryOf.
  std::optional<int> cpu;
  int runs = 0;  // ended passed or failed
  int failures = 0;
  int otherEnds = 0;   // canceled or blocked: the processor was not judged
  double seconds = 0;  // of every run
  std::string skipReason;
  std::optional<int> firstFailurePass;
  // Seconds since the program's start, not since the start of the burn-in; set together with
  // firstFailurePass.
  std::optional<double> firstFailureSeconds;
  std::vector<std::string> errorKeys;
  std::set<int> failingProcessors;  // the processors the failures were attributed to

  // A fraction from 0 to 1, not a percentage. Skipped, canceled and blocked runs are not in the
  // divisor, and without any judged run the rate is 0 instead of a division by zero.
  double FailureRate() const { return runs == 0 ? 0.0 : static_cast<double>(failures) / runs; }
};

// Accumulates outcomes without storing them. Add feeds the per-entry figures and CountTally the
// overall totals; they are separate calls because a skip repeated in later passes must not be
// counted again.
class Summary {
 public:
  void Add(const TestOutcome& outcome) {
    // The entry is created even for a run that was skipped or canceled, so every planned run that
    // was reached shows up in the summary.
    SummaryEntry& entry = EntryOf(outcome);
    // The early returns keep runs without a judgment out of runs, seconds and failures. Past them,
    // every verdict other than passed counts as a failure.
    if (outcome.verdict == kSkipped) {
      entry.skipReason = outcome.reason;
      return;
    }
    if (outcome.verdict == xml::canceled || outcome.verdict == xml::blocked) {
      ++entry.otherEnds;
      return;
    }
    ++entry.runs;
    entry.seconds += outcome.elapsedSeconds;
    if (outcome.verdict == xml::passed) return;
    ++entry.failures;
    ++failures_;
    if (!entry.firstFailurePass) {
      // An outcome has a pass number only when passes were asked for, so a single pass over every
      // processor reports pass 1.
      entry.firstFailurePass = outcome.pass.value_or(1);
      entry.firstFailureSeconds = outcome.sinceStartSeconds;
    }
    if (outcome.processor) entry.failingProcessors.insert(*outcome.processor);
    // A failure without a key is told apart by its error text instead. Equal keys are stored once,
    // in order of first appearance, and SummedOutcomes relies on the front one belonging to the
    // earliest failure.
    const std::string key = outcome.key.empty() ? outcome.errorText : outcome.key;
    if (std::find(entry.errorKeys.begin(), entry.errorKeys.end(), key) == entry.errorKeys.end() &&
        entry.errorKeys.size() < kMaxErrorKeys) {
      entry.errorKeys.push_back(key);
    }
  }

  void CountTally(const TestOutcome& outcome) {
    ++tally_.tests;
    // Count takes a list, so a list of one gives the outcome's own share, which is then added to
    // the running totals.
    const Tally one = Count({outcome});
    tally_.passed += one.passed;
    tally_.failed += one.failed;
    tally_.canceled += one.canceled;
    tally_.blocked += one.blocked;
    tally_.skipped += one.skipped;
  }

  int Failures() const { return failures_; }
  const Tally& Totals() const { return tally_; }
  const std::vector<SummaryEntry>& Entries() const { return entries_; }

 private:
  // Finds the entry by device, test and processor, or appends a new one, so entries keep the order
  // in which runs first ended. The reference is good only until the next call, since appending may
  // move the vector's elements.
  SummaryEntry& EntryOf(const TestOutcome& outcome) {
    for (SummaryEntry& entry : entries_) {
      if (entry.device == outcome.device && entry.test == outcome.test &&
          entry.cpu == outcome.cpu) {
        return entry;
      }
    }
    SummaryEntry& entry = entries_.emplace_back();
    entry.device = outcome.device;
    entry.test = outcome.test;
    entry.cpu = outcome.cpu;
    return entry;
  }

  std::vector<SummaryEntry> entries_;
  Tally tally_;
  int failures_ = 0;
};

// Takes a fraction, so 0.125 becomes "12.5%".
std::string Percent(double rate) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", rate * 100);
  return text;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : "; ") + text;
  return joined;
}

// The distinct error keys; for a test that runs once per pass (the stress test) also the
// processors its failures were attributed to, which the cpu column cannot show.
std::string Problems(const SummaryEntry& entry) {
  std::string problems = Joined(entry.errorKeys);
  // With a processor in the entry its column already says where the failures happened. Otherwise
  // failures on 3 and 7 add " (processors 3, 7)", sorted because they come from a set.
  if (entry.cpu || entry.failingProcessors.empty()) return problems;
  std::string processors;
  for (int processor : entry.failingProcessors) {
    processors += (processors.empty() ? "" : ", ") + std::to_string(processor);
  }
  return problems + (entry.failingProcessors.size() == 1 ? " (processor " : " (processors ") +
         processors + ")";
}

std::string FirstFailure(const SummaryEntry& entry) {
  if (!entry.firstFailurePass) return "-";
  return "pass " + std::to_string(*entry.firstFailurePass) + " at " +
         ClockText(entry.firstFailureSeconds.value_or(0));
}

// A run of the expanded plan, with what its results are attributed to.
struct PlacedRun {
  TestPlace place;
  std::string skipReason;
  std::optional<PackagePlace> package;
  std::string packageIdentity;
};

// A planned run may become several placed runs, each with the same skip reason and package data.
// The package is looked up once per planned run here, so the passes need not repeat it.
std::vector<PlacedRun> Expand(const std::vector<PlannedRun>& plan, bool eachCpu) {
  std::vector<PlacedRun> runs;
  for (const PlannedRun& planned : plan) {
    const std::optional<PackagePlace> package = PlaceOfDevice(planned.device);
    for (const TestPlace& place : ExpandTest(planned.device, planned.test, eachCpu)) {
      runs.push_back({place, planned.skipReason, package, planned.packageIdentity});
    }
  }
  return runs;
}

// The attribution's times count from here, qvsdiag's start.
const Clock::time_point kProgramStart = Clock::now();

// The processor a cpu parameter of the run asks for, when it is a number (as the component reads
// it).
std::optional<int> RequestedProcessor(const Attributes& parameters) {
  for (const auto& [name, value] : parameters) {
    // A cpu value that is not a plain number is passed over and the search goes on, so the first
    // numeric one wins. Four digits at most keep stoi from overflowing.
    if (name != kCpuAttribute || value.empty() || value.size() > 4 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    return std::stoi(value);
  }
  return std::nullopt;
}

// The processor a pinned test ran on; nothing for the stress test, which runs on every processor
// of its package, and for the tests that do not pin.
std::optional<int> PinnedProcessor(const TestOutcome& outcome,
                                   const std::optional<PackagePlace>& package,
                                   const Attributes& parameters) {
  if (!IsPinnedTest(outcome.test)) return std::nullopt;
  // The most specific source wins: the processor this run was placed on, then one asked for by
  // parameter, then the package's default. With a cpu parameter of 5 and no placement the answer
  // is 5, whatever the default is.
  if (outcome.cpu) return outcome.cpu;
  if (const std::optional<int> requested = RequestedProcessor(parameters)) return requested;
  if (package) return DefaultProcessor(*package);
  return std::nullopt;
}

// Call it once the run has ended, because the time is taken here, and after test and cpu are set
// in the outcome, because PinnedProcessor reads them.
void Place(TestOutcome& outcome, const std::optional<PackagePlace>& package,
           const std::string& packageIdentity, const Attributes& parameters) {
  outcome.packageIdentity = packageIdentity;
  if (package) outcome.packageId = package->id;
  // Else the processor stays the one the failure's text names (the stress worker's).
  if (const std::optional<int> pinned = PinnedProcessor(outcome, package, parameters)) {
    outcome.processor = pinned;
  }
  const std::chrono::duration<double> since = Clock::now() - kProgramStart;
  // Rounded to milliseconds for output: 12.34567 becomes 12.346.
  outcome.sinceStartSeconds = std::round(since.count() * 1000) / 1000;
}

}  // namespace

// Package, identity and pass are left out when they are not set, while an unset processor is
// spelled out as "not known" so that the gap is visible.
std::string AttributionText(const TestOutcome& outcome) {
  std::string text = "attribution: " + outcome.device;
  if (outcome.packageId) text += ", package " + std::to_string(*outcome.packageId);
  if (!outcome.packageIdentity.empty()) text += " (" + outcome.packageIdentity + ")";
  text += ", processor " +
          (outcome.processor ? std::to_string(*outcome.processor) : std::string("not known"));
  if (outcome.pass) text += ", pass " + std::to_string(*outcome.pass);
  return text + ", " + ClockText(outcome.sinceStartSeconds.value_or(0)) + " after the start";
}

// For a run outside the burn-in loop: it looks the package up itself, where BurnIn passes the one
// Expand found.
void AttributeOutcome(TestOutcome& outcome, const std::string& packageIdentity,
                      const Attributes& parameters) {
  Place(outcome, PlaceOfDevice(outcome.device), packageIdentity, parameters);
}

namespace {

// "[pass 2, cpu 5]" before a result of a burn-in or of --each-cpu.
std::string Where(const TestOutcome& outcome) {
  // Meant for outcomes with a pass or a cpu; with neither it would give empty brackets, which
  // Emit's condition prevents.
  std::string where;
  if (outcome.pass) where = "pass " + std::to_string(*outcome.pass);
  if (outcome.cpu) where += (where.empty() ? "cpu " : ", cpu ") + std::to_string(*outcome.cpu);
  return "[" + where + "]";
}

// Drives one burn-in from the first pass to the finished reports. It keeps references to the
// component, options, reports and durations, which must outlive it, and Run is meant to be called
// once, as the counters and the clock are never reset.
class BurnIn {
 public:
  BurnIn(Component& component, const Options& options, std::vector<PlacedRun> runs,
         Reports& reports, Durations& durations)
      : component_(component),
        options_(options),
        runs_(std::move(runs)),
        reports_(reports),
        durations_(durations),
        running_(component),
        start_(Clock::now()),
        repeating_(options.repeatCount || options.durationSeconds) {}

  int Run() {
    {
      // The watcher thread calls this first with true and then repeatedly with false until the
      // block ends. The destructor joins that thread, so no cancel request can arrive during the
      // final release and the report. If the current test outlasts the timeout, the process exits
      // from there and nothing below runs.
      CancelOnInterrupt interrupt([this](bool first) { running_.Cancel(first); },
                                  options_.cancelTimeoutSeconds);
      // The first pass always runs; each later one is decided once, before the state is saved
      // for it. The last pass's state is saved when the component is shut down.
      for (int pass = 1;; ++pass) {
        if (repeating_ && !options_.quiet) ShowProgress(pass);
        const bool failed = RunPass(pass);
        // Set after the pass whether or not it was complete, so a pass cut short by a signal or a
        // failure is counted too.
        passes_ = pass;
        if (failed && options_.stopOnFailure) stoppedOnFailure_ = true;
        // Asks about the next pass: with --repeat 3, pass 3 ends the loop because 4 is beyond the
        // count. Leaving here skips EndPass, which is why what is held gets released after the
        // loop.
        if (stoppedOnFailure_ || !MayStart(pass + 1)) break;
        running_.WithoutCancels([this](Component& component) { EndPass(component); });
        // A signal may have come while the state was being saved; without this second look another
        // pass would begin, only to list its runs as skipped.
        if (running_.Canceled()) break;
      }
    }
    running_.WithoutCancels([](Component& component) { component.ReleaseHeld(); });
    // Must come before Finish, since it hands the reports their summed outcomes and the burn-in
    // totals.
    Report();
    const Tally& tally = summary_.Totals();
    // Skipped runs do not spoil success, but a signal does even when every finished run passed.
    const bool allPassed =
        !running_.Canceled() && tally.failed + tally.canceled + tally.blocked == 0;
    return reports_.Finish(allPassed ? kSuccess : kFailed);
  }

 private:
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  // When both limits are given, the one reached first ends the burn-in. The time only decides
  // whether a pass may begin: with a duration of 60 seconds, a pass begun at 59 still runs to its
  // end.
  bool MayStart(int pass) {
    if (running_.Canceled()) return false;
    // A plan without repetition has just the one pass, which Run starts without asking.
    if (!repeating_) return pass == 1;
    if (options_.repeatCount && pass > *options_.repeatCount) return false;
    return !options_.durationSeconds || Elapsed() < static_cast<double>(*options_.durationSeconds);
  }

  // Requires repetition: without a duration it reads the repeat count unchecked.
  void ShowProgress(int pass) const {
    std::string line = "qvsdiag: pass " + std::to_string(pass);
    if (options_.repeatCount) line += " of " + std::to_string(*options_.repeatCount);
    line += ", elapsed " + ClockText(Elapsed());
    if (options_.durationSeconds) {
      // Saving the state after the last check can take the clock past the duration, so the rest is
      // held at zero.
      const double left = std::max(0.0, static_cast<double>(*options_.durationSeconds) - Elapsed());
      line += ", remaining " + ClockText(left);
    } else {
      // Counts the pass about to begin: before pass 3 of 10, 8 passes remain.
      const long left = *options_.repeatCount - pass + 1;
      line += ", remaining " + std::to_string(left) + (left == 1 ? " pass" : " passes");
    }
    const int failures = summary_.Failures();
    ShowMessage(line + ", " + std::to_string(failures) +
                (failures == 1 ? " failure" : " failures") + " so far");
  }

  // True when a run of the pass failed.
  bool RunPass(int pass) {
    bool failed = false;
    for (std::size_t index = 0; index < runs_.size(); ++index) {
      const PlacedRun& run = runs_[index];
      const std::string position =
          std::to_string(index + 1) + " of " + std::to_string(runs_.size());
      TestOutcome outcome;
      std::string text;
      if (!run.skipReason.empty()) {
        // Start refuses once a cancel was requested. The loop still goes on, so the remaining runs
        // of the pass are listed as skipped instead of vanishing.
        outcome = SkippedOutcome(run.place.device, run.place.test, run.skipReason);
      } else if (!running_.Start(run.place.device, run.place.test)) {
        outcome = SkippedOutcome(run.place.device, run.place.test, kAfterCancel);
      } else {
        RunTiming timing;
        text = RunTestHeld(component_, run.place.device, run.place.test, Parameters(run.place),
                           timing, position, durations_.Expected(run.place.device, run.place.test));
        // Start and End bracket the test itself, so that a cancel is aimed at a running test and
        // not at the output that follows.
        running_.End();
        outcome = OutcomeOfRun(run.place.device, run.place.test, text, timing);
        // A canceled or blocked run has no representative length and would distort the expected
        // duration given to later runs.
        if (outcome.verdict == xml::passed || outcome.verdict == xml::failed) {
          durations_.Record(outcome.device, outcome.test, outcome.elapsedSeconds);
        }
        AddUnreachableHint(outcome);
      }
      // Has to precede Emit, because the summary groups by the cpu and notes the pass of a first
      // failure, both of which are set here.
      Attribute(outcome, run, pass);
      Emit(outcome, text, pass);
      if (outcome.verdict == xml::failed) failed = true;
      // Stops in the middle of the pass, after the failed run was reported; the runs left over get
      // no outcome at all.
      if (failed && options_.stopOnFailure) break;
    }
    return failed;
  }

  // Adds the placed processor to the user's parameters. There is no clash with a cpu parameter of
  // the user, as CheckBurnInOptions refuses that together with --each-cpu.
  Attributes Parameters(const TestPlace& place) const {
    Attributes parameters = options_.parameters;
    if (place.cpu) parameters.emplace_back(kCpuAttribute, std::to_string(*place.cpu));
    return parameters;
  }

  void Attribute(TestOutcome& outcome, const PlacedRun& run, int pass) const {
    // Set before Place, which looks at the outcome's cpu first. That is also why the plain option
    // parameters suffice below, without the added cpu.
    outcome.cpu = run.place.cpu;
    if (repeating_) outcome.pass = pass;
    Place(outcome, run.package, run.packageIdentity, options_.parameters);
  }

  // A skipped run is shown and counted in the first pass only: it is the same in every pass.
  void Emit(const TestOutcome& outcome, const std::string& text, int pass) {
    // Harmless for a repeated skip, since it only stores the same reason again. The totals below
    // would grow with every pass, hence the return in between. A skip after a cancel is let
    // through because it can first occur in a later pass.
    summary_.Add(outcome);
    if (outcome.verdict == kSkipped && pass > 1 && outcome.reason != kAfterCancel) return;
    summary_.CountTally(outcome);
    // Without passes the outcomes are few and each is reported; with them only their sums are.
    if (!repeating_) reports_.Add(outcome);
    // The extra lines are for people only and would corrupt JSON or OCP records on standard
    // output.
    const bool readable = !options_.json && !OcpOnStandardOutput(options_);
    if (readable && (outcome.cpu || outcome.pass)) std::cout << Where(outcome) << '\n';
    PrintOutcome(options_, outcome, text, reports_.report());
    if (readable && outcome.verdict == xml::failed && !options_.xml) {
      std::cout << AttributionText(outcome) << '\n';
    }
    // Makes each result visible as its run ends, also when the output goes to a pipe or a file.
    std::cout.flush();
  }

  void EndPass(Component& component) {
    component.ReleaseHeld();
    component.SaveState();
  }

  void Report() {
    if (options_.json) {
      ReportJson();
    } else if (!OcpOnStandardOutput(options_)) {
      ReportText();
    }
    std::cout.flush();
    if (repeating_) {
      // Emit has already added each outcome when there are no passes, so adding the sums then
      // would report every test twice.
      for (const TestOutcome& outcome : SummedOutcomes()) reports_.Add(outcome);
    }
    reports_.SetBurnIn({summary_.Totals(), passes_, running_.Canceled(), stoppedOnFailure_});
  }

  std::string Ending() const {
    // The signal is named first even if a failure also stopped the run.
    if (running_.Canceled()) return " (ended by a signal)";
    if (stoppedOnFailure_) return " (stopped at the first failure)";
    return "";
  }

  void ReportText() const {
    Table table;
    table.AddRow(
        {"device", "test", "cpu", "runs", "failures", "rate", "first failure", "errors or reason"});
    for (const SummaryEntry& entry : summary_.Entries()) {
      // Errors take precedence over a skip reason, which an entry can have as well when later runs
      // were skipped after a cancel.
      const std::string problems = entry.errorKeys.empty() ? entry.skipReason : Problems(entry);
      table.AddRow({entry.device, entry.test, entry.cpu ? std::to_string(*entry.cpu) : "-",
                    std::to_string(entry.runs), std::to_string(entry.failures),
                    entry.runs ? Percent(entry.FailureRate()) : "-", FirstFailure(entry),
                    problems.empty() ? "-" : problems});
    }
    std::cout << "\nburn-in: " << passes_ << (passes_ == 1 ? " pass" : " passes") << " in "
              << ClockText(Elapsed()) << Ending() << ":\n";
    table.Print(std::cout, "  ");
    const Tally& tally = summary_.Totals();
    std::cout << tally.tests << (tally.tests == 1 ? " run: " : " runs: ") << tally.passed
              << " passed, " << tally.failed << " failed, " << tally.canceled << " canceled, "
              << tally.blocked << " blocked, " << tally.skipped << " skipped\n";
  }

  // Writes one record per entry. The rate stays a fraction here, so 1 failure in 8 runs is 0.125
  // where the table shows 12.5%.
  void ReportJson() const {
    for (const SummaryEntry& entry : summary_.Entries()) {
      PrintJsonLine(std::cout,
                    {{"record", "burnin"},
                     {"device", entry.device},
                     {"test", entry.test},
                     {"cpu", Optional(entry.cpu)},
                     {"runs", entry.runs},
                     {"failures", entry.failures},
                     {"failureRate", entry.FailureRate()},
                     {"firstFailurePass", Optional(entry.firstFailurePass)},
                     {"firstFailureSeconds",
                      entry.firstFailureSeconds ? json(*entry.firstFailureSeconds) : json(nullptr)},
                     {"errorKeys", entry.errorKeys},
                     {"failingProcessors", entry.failingProcessors},
                     {"reason", entry.skipReason}});
    }
  }

  // One outcome per device, test and processor, its runs summed up: the test cases, steps and
  // series of the report files.
  std::vector<TestOutcome> SummedOutcomes() const {
    std::vector<TestOutcome> outcomes;
    for (const SummaryEntry& entry : summary_.Entries()) {
      TestOutcome outcome;
      outcome.device = entry.device;
      outcome.test = entry.test;
      outcome.cpu = entry.cpu;
      outcome.elapsedSeconds = std::round(entry.seconds * 1000) / 1000;
      // An entry counts as skipped only if nothing ran and nothing was canceled or blocked. After
      // that a failure outweighs a cancel, and a cancel outweighs passes: 9 passed runs and a
      // canceled one give canceled. Blocked runs are summed up as canceled too.
      if (entry.runs == 0 && entry.otherEnds == 0) {
        outcome.verdict = kSkipped;
        outcome.reason = entry.skipReason;
      } else if (entry.failures > 0) {
        outcome.verdict = xml::failed;
        outcome.key = entry.errorKeys.empty() ? "" : entry.errorKeys.front();
        // For 2 failures in 50 runs the text starts "2 of 50 runs failed (4.0%), first pass 7 at
        // 00:12:30: ", followed by the error keys.
        outcome.errorText = std::to_string(entry.failures) + " of " + std::to_string(entry.runs) +
                            " runs failed (" + Percent(entry.FailureRate()) + "), first " +
                            FirstFailure(entry) + ": " + Problems(entry);
      } else {
        outcome.verdict = entry.otherEnds > 0 ? xml::canceled : xml::passed;
      }
      outcomes.push_back(outcome);
    }
    return outcomes;
  }

  Component& component_;
  const Options& options_;
  std::vector<PlacedRun> runs_;
  Reports& reports_;
  Durations& durations_;
  // Shared between the thread in Run and the watcher thread, which cancels through it.
  RunningTest running_;
  // Taken when the object is built; elapsed and remaining times count from here, unlike the
  // attribution times, which count from the program's start.
  Clock::time_point start_;
  // False for --each-cpu alone, which makes a single pass whose outcomes are reported one by one.
  bool repeating_;
  Summary summary_;
  int passes_ = 0;
  bool stoppedOnFailure_ = false;
};

}  // namespace

// Looks at the option texts and not at the parsed values, so it gives the right answer before
// CheckBurnInOptions has run.
bool BurnInRequested(const Options& options) {
  return options.eachCpu || options.repeat || options.duration;
}

std::optional<long> ParseDuration(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char last = text.back();
  // For "30m" the unit is 60 and the largest count 527040, so 30 passes and gives 1800. The
  // highest hour count is 8784. A lone "h" leaves no digits and gives nothing.
  const long unit = last == 'h' ? 3600 : last == 'm' ? 60 : 1;
  const bool suffixed = last == 'h' || last == 'm' || last == 's';
  // Bounded before multiplying, so no count overflows.
  const std::optional<long> count =
      WholeNumber(suffixed ? text.substr(0, text.size() - 1) : text, kMaxDurationSeconds / unit);
  if (!count) return std::nullopt;
  return *count * unit;
}

// Fills repeatCount and durationSeconds, which BurnIn uses to decide whether to repeat at all. Any
// violation is thrown as a UsageError, possibly after some values have been stored.
void CheckBurnInOptions(Options& options) {
  if (options.repeat) {
    options.repeatCount = WholeNumber(*options.repeat, kMaxRepeat);
    if (!options.repeatCount) {
      Fail("option '--repeat' needs a number of passes from 1 to " + std::to_string(kMaxRepeat));
    }
  }
  if (options.duration) {
    options.durationSeconds = ParseDuration(*options.duration);
    if (!options.durationSeconds) {
      Fail("option '--duration' needs a time such as 90s, 30m or 8h (at most 366 days)");
    }
  }
  // --each-cpu alone is not enough here, as it does not repeat the plan.
  if (options.stopOnFailure && !options.repeat && !options.duration) {
    Fail("option '--stop-on-failure' needs --repeat or --duration");
  }
  if (!options.eachCpu) return;
  // Every run gets its own cpu parameter under --each-cpu, so one from the user would contradict
  // it.
  for (const auto& parameter : options.parameters) {
    if (parameter.first == kCpuAttribute) {
      Fail("--each-cpu chooses the processor itself; leave out the cpu parameter");
    }
  }
}

std::string PackageIdentity(pugi::xml_node device) {
  auto property = [&](const char* name) {
    // pugixml returns null handles for a missing property or attribute, and these read as an empty
    // string, so an incomplete element needs no check here.
    return std::string(device.find_child_by_attribute(xml::property, xml::name, name)
                           .attribute(xml::value)
                           .value());
  };
  return PackageIdentityText(property("socket"), property("ProcessorVersion"));
}

std::string PackageIdentityOfDevice(const std::string& device) {
  const std::optional<int> number = PackageNumber(device);
  return number ? FirmwarePackageIdentity(*number) : "";
}

int RunBurnIn(Component& component, const Options& options, const std::vector<PlannedRun>& plan,
              Reports& reports, Durations& durations) {
  // The plan is expanded before BurnIn is constructed, so its clock does not include that work.
  return BurnIn(component, options, Expand(plan, options.eachCpu), reports, durations).Run();
}

}  // namespace qvsdiag
