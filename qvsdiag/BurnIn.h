// Runs that go beyond one result per test: --each-cpu runs a pinned test once on every logical
// processor of its package; --repeat N and --duration TIME repeat the whole plan in passes
// (burn-in) until the count or the time is reached. A pass that has begun is finished unless a
// signal ends it at the current test or --stop-on-failure at the first failure. Each result goes
// out as it ends, the state is saved after each pass, and a summary per device, test and processor
// follows: runs, failures, failure rate, the first failure and the distinct error keys. Only the
// summary is kept across passes, so memory does not grow with their number.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "Component.h"
#include "Durations.h"
#include "Options.h"
#include "Outcome.h"
#include "Reports.h"
#include "Xml.h"

namespace qvsdiag {

// True when the command asks for more than one result per test: --each-cpu, --repeat, --duration.
bool BurnInRequested(const Options& options);

// Reads --repeat and --duration into the options and checks that the burn-in options fit
// together; throws UsageError.
void CheckBurnInOptions(Options& options);

// "90s", "30m", "8h" (or plain seconds) as seconds; nothing for anything else or zero.
std::optional<long> ParseDuration(const std::string& text);

struct PlannedRun {
  std::string device;
  std::string test;
  std::string skipReason;       // empty when it runs
  std::string packageIdentity;  // socket and version from identification, when known
};

// "socket CPU2, Intel(R) Xeon(R) ..." from the properties of an identification device element.
std::string PackageIdentity(pugi::xml_node device);
// The same for a device when no identification is at hand (a run of a device the state file
// brought back), read from the firmware's tables; empty for a device that is no package.
std::string PackageIdentityOfDevice(const std::string& device);

// Where and when a run ended, for the attribution of a failure: the package of the outcome's device
// and the processor a pinned test ran on (its --each-cpu `cpu`, else a cpu parameter of the run,
// else the package's default), and the seconds since qvsdiag started.
void AttributeOutcome(TestOutcome& outcome, const std::string& packageIdentity,
                      const Attributes& parameters);

// "attribution: DEVICE, package ID (IDENTITY), processor N, pass K, HH:MM:SS after the start"
std::string AttributionText(const TestOutcome& outcome);

// Runs the plan (each pinned test per processor with --each-cpu) in passes and finishes the
// reports; the exit status is 0 when every run passed and no signal ended it.
int RunBurnIn(Component& component, const Options& options, const std::vector<PlannedRun>& plan,
              Reports& reports, Durations& durations);

}  // namespace qvsdiag
