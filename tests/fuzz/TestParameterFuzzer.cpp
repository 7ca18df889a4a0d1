// Fuzzes the attributes of runTest for every test that identification lists, with the names of the
// parameters each test declares. Input: one byte choosing the test (its two high bits both set: the
// test may pin its thread; otherwise pinning fails, which ends a test right after it has read its
// parameters, so that tests that sleep for seconds cost a fuzzer no time), then the values,
// separated by line feeds, of "retries", "loop", "recordNum", "superLedTest" and the test's own
// parameters in the order it declares them. Decides: every reply and event is XML, and the result
// is a test result in a final state; a failed one names its failure (an error element, or the
// output of a test that fails by returning false), never an internal error. A second host thread
// cancels a run that takes longer than a moment, so a long test costs no more than its parameter
// handling and its first steps.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FaultPlatform.h"
#include "FuzzSupport.h"
#include "OfferedTests.h"
#include "boundary/Exports.h"

namespace {

using faults::OfferedTest;

const char* const kRunAttributes[] = {"retries", "loop", "recordNum", "superLedTest"};

std::vector<std::string> Values(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> values(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      values.emplace_back();
    } else {
      values.back() += static_cast<char>(data[i]);
    }
  }
  return values;
}

// Cancels the run unless it ends within the moment.
class Watchdog {
 public:
  explicit Watchdog(const OfferedTest& test) : thread_([this, test] { Watch(test); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }

 private:
  void Watch(const OfferedTest& test) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) return;
    XmlObject cancel;
    cancel.name = "cancelTest";
    cancel.SetAttribute("device", test.device);
    cancel.SetAttribute("test", test.test);
    fuzz::Send(cancel.GetXmlString());
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// A failed result names its failure: in an error element, or, for a test that fails by returning
// false (its error is then "Missing Error Description"), in its output.
void CheckResult(const XmlObject& result, const std::string& command) {
  static const std::set<std::string> ends = {"passed", "failed", "canceled", "blocked"};
  if (result.name != "testResult") fuzz::Finding("no test result for " + command);
  if (!ends.count(result.GetAttributeValue("currentState", ""))) {
    fuzz::Finding("a run that ended in no final state: " + result.GetXmlString());
  }
  std::string key, output;
  for (const XmlObject& child : result.GetChildren()) {
    if (child.name == "error") key = child.GetAttributeValue("key", "");
    if (child.name == "output") output = child.content;
  }
  if (key == "Quorvel Diagnostics internal error" ||
      (key == "Missing Error Description" &&
       output.find_first_not_of(" \n") == std::string::npos)) {
    fuzz::Finding("a failure named nowhere: " + result.GetXmlString());
  }
}

faults::FaultPlatform* platform = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform = &faults::InstallFaultPlatform(QVS_FAULTS_DIR "/platform.xml");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::StartComponent();
  platform->Disarm();
  const std::vector<OfferedTest> offered = faults::OfferedTests(fuzz::Send("<id/>"));
  if ((data[0] & 0xC0) != 0xC0) platform->Arm(faults::Operation::currentCpu, 1, true);
  if (!offered.empty()) {
    const OfferedTest& test = offered[data[0] % offered.size()];
    const std::vector<std::string> values = Values(data + 1, size - 1);
    XmlObject command;
    command.name = "runTest";
    command.SetAttribute("device", test.device);
    command.SetAttribute("test", test.test);
    std::vector<std::string> attributes(std::begin(kRunAttributes), std::end(kRunAttributes));
    attributes.insert(attributes.end(), test.parameters.begin(), test.parameters.end());
    for (std::size_t i = 0; i < values.size() && i < attributes.size(); ++i) {
      command.SetAttribute(attributes[i], values[i]);
    }
    XmlObject result;
    {
      Watchdog watchdog(test);
      result = fuzz::Send(command.GetXmlString());
    }
    CheckResult(result, command.GetXmlString());
  }
  Uninitialize(nullptr);
  return 0;
}
