/*
 * Renders a run report as Prometheus gauges in memory, then puts the text in place of the target
 * file. Metrics builds the text through Exposition: each family is announced once with Family, and
 * its samples must follow before the next family starts. WriteMetrics touches the disk only once
 * the text is complete, writing a temporary file beside the target and renaming it. A failed step
 * there removes the temporary file, if one was made, and ends in the exception thrown by Fail.
 */
#include "Metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Xml.h"

namespace qvsdiag {

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Every result a test can have, so that each test has one series per result and a query never
// has to tell a missing series from a zero.
const char* const kResults[] = {"passed", "failed", "canceled", "blocked", "skipped"};

// Prints three decimals and trims what is not needed: 1.500 becomes 1.5, and 100.000 becomes 100.
// The trimming of zeros stops at the decimal point, so the zeros of 100 itself are kept.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string number = text;
  number.erase(number.find_last_not_of('0') + 1);
  if (number.back() == '.') number.pop_back();
  return number;
}

class Exposition {
 public:
  void Family(const char* name, const char* help) {
    out_ << "# HELP " << name << ' ' << help << '\n' << "# TYPE " << name << " gauge\n";
  }

  // Label values are escaped here, so callers pass them raw; names are written as given and must
  // already be valid. Without labels the braces are left out.
  void Sample(const char* name, const Labels& labels, double value) {
    out_ << name;
    if (!labels.empty()) {
      out_ << '{';
      bool first = true;
      for (const auto& [label, text] : labels) {
        out_ << (first ? "" : ",") << label << "=\"" << EscapeLabelValue(text) << '"';
        first = false;
      }
      out_ << '}';
    }
    out_ << ' ' << Number(value) << '\n';
  }

  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// An unknown value adds no label, so it never shows up as an empty one. The overload below does
// the same for numbers.
void AddKnown(Labels& labels, const char* name, const std::optional<std::string>& value) {
  if (value) labels.emplace_back(name, *value);
}

void AddKnown(Labels& labels, const char* name, const std::optional<unsigned>& value) {
  if (value) labels.emplace_back(name, std::to_string(*value));
}

double UnixSeconds(WallClock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A run pinned by --each-cpu is a series of its own.
Labels TestLabels(const TestOutcome& outcome) {
  Labels labels = {{"device", outcome.device}, {"test", outcome.test}};
  // Without this label, runs of one test on several CPUs would give samples with the same name and
  // labels.
  if (outcome.cpu) labels.emplace_back("cpu", std::to_string(*outcome.cpu));
  return labels;
}

std::string Metrics(const RunReport& report, int exitStatus) {
  const Environment& environment = report.environment;
  Exposition metrics;
  metrics.Family("qvsdiag_test_result",
                 "1 for the result the test had in the last run, 0 for the others");
  for (const TestOutcome& outcome : report.outcomes) {
    // Each outcome gives five samples. For a failed test, result="failed" is 1 and the other four
    // are 0.
    for (const char* result : kResults) {
      Labels labels = TestLabels(outcome);
      labels.emplace_back("result", result);
      metrics.Sample("qvsdiag_test_result", labels, outcome.verdict == result ? 1 : 0);
    }
  }
  metrics.Family("qvsdiag_test_duration_seconds", "How long the test ran in the last run");
  // A second pass over the outcomes, because the format wants all samples of one metric together
  // and not mixed with those of another.
  for (const TestOutcome& outcome : report.outcomes) {
    metrics.Sample("qvsdiag_test_duration_seconds", TestLabels(outcome), outcome.elapsedSeconds);
  }
  // Without an end time the start stands in for it, and the duration below comes out as 0.
  const WallClock::time_point end = environment.end.value_or(environment.start);
  metrics.Family("qvsdiag_last_run_timestamp_seconds", "When the last run ended, in Unix time");
  metrics.Sample("qvsdiag_last_run_timestamp_seconds", {}, UnixSeconds(end));
  metrics.Family("qvsdiag_last_run_duration_seconds", "How long the last run took");
  metrics.Sample("qvsdiag_last_run_duration_seconds", {},
                 std::max(0.0, UnixSeconds(end) - UnixSeconds(environment.start)));
  metrics.Family("qvsdiag_last_run_success",
                 "1 when the last run ended with exit status 0, every test that ran passed");
  metrics.Sample("qvsdiag_last_run_success", {}, exitStatus == 0 ? 1 : 0);

  // Facts that are text cannot be sample values, so they travel as labels on a sample whose value
  // is 1.
  Labels info = {{"version", environment.qvsdiagVersion}};
  AddKnown(info, "component_version", environment.componentVersion);
  AddKnown(info, "kernel_release", environment.kernelRelease);
  AddKnown(info, "machine_id", environment.machineId);
  info.emplace_back("platform", environment.platform);
  info.emplace_back("virtualised", environment.virtualised ? "true" : "false");
  AddKnown(info, "hypervisor_vendor", environment.hypervisorVendor);
  metrics.Family("qvsdiag_info", "The versions and the machine of the last run; always 1");
  metrics.Sample("qvsdiag_info", info, 1);

  metrics.Family("qvsdiag_package_info",
                 "Identity and microcode of each processor package; always 1");
  for (const Package& package : environment.packages) {
    // The index is there for every package, so two packages that are otherwise identical remain
    // separate series.
    Labels labels = {{"package", std::to_string(package.index)}};
    AddKnown(labels, "socket", package.socket);
    AddKnown(labels, "vendor", package.vendor);
    AddKnown(labels, "manufacturer", package.manufacturer);
    AddKnown(labels, "family", package.family);
    AddKnown(labels, "model", package.model);
    AddKnown(labels, "stepping", package.stepping);
    AddKnown(labels, "brand", package.brand);
    AddKnown(labels, "microcode", package.microcode);
    AddKnown(labels, "serial_number", package.serialNumber);
    AddKnown(labels, "asset_tag", package.assetTag);
    metrics.Sample("qvsdiag_package_info", labels, 1);
  }
  return metrics.Text();
}

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw std::runtime_error("cannot write the metrics file '" + path + "': " + why);
}

// The part before the last slash: "/data/q.prom" gives "/data", "/q.prom" gives "/", and a bare
// "q.prom" gives ".". The temporary file must share the target's folder because rename cannot
// cross file systems.
std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  // One pass over the input, so a backslash added for a quote is not itself escaped again.
  for (char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void WriteMetrics(const std::string& path, const RunReport& report, int exitStatus) {
  const std::string text = Metrics(report, exitStatus);
  // The collector reads only names ending in .prom, so the temporary file is never read.
  std::string temporary = Folder(path) + "/.qvsdiag-metrics.XXXXXX";
  // mkstemp replaces the six X characters in the string itself, so the later rename and unlink use
  // the real name.
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) Fail(path, std::strerror(errno));
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // mkstemp creates the file for its owner alone. With a mask of 022 this opens it to 0644, so
  // that a collector running as another user can read it.
  bool written = fchmod(descriptor, 0666 & ~mask) == 0;
  for (std::size_t done = 0; written && done < text.size();) {
    // write may take only part of the text, so done moves on by what was accepted; a call
    // interrupted by a signal is tried again.
    const ssize_t count = write(descriptor, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  // The data is forced to disk before the rename, so that a crash does not leave the final name on
  // a file whose content was never stored.
  written = written && fsync(descriptor) == 0;
  // Kept now because close and unlink may overwrite errno.
  const int error = errno;
  // close stands first in the condition so that it runs even after a failed write; the other way
  // round the descriptor would leak.
  written = close(descriptor) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    // If written still holds, it was the rename that failed and errno is its reason; otherwise the
    // saved one applies.
    const int cause = written ? errno : error;
    unlink(temporary.c_str());
    Fail(path, std::strerror(cause));
  }
}

}  // namespace qvsdiag
