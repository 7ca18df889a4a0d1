// Two host threads drive one component at random while a long test runs on a third, through the
// exported functions of the component library named at build time (VELMO_LIBRARY): runTest of the
// quick tests and of the long test, cancelTest, id and getDiagVersion. Decides: every reply is
// read after the other threads have had time to release theirs, so a reply freed by the wrong
// thread shows as a use-after-free (AddressSanitizer) or a race (DRD, Helgrind); every run ends
// in a final state, identification during the long run is refused, the long run ends canceled
// when it is cancelled, no reply is left unreleased, and every thread the run started is gone.
// A cancel storm from two threads during the long run ends it canceled the same way.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OfferedTests.h"
#include "hostapi/XmlObject.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"
#include "tests/e2e/ComponentLibrary.h"

namespace {

using Clock = std::chrono::steady_clock;

Component component;
std::deque<char*>* replyStack = nullptr;

struct TestRun {
  std::string device;
  std::string test;
};

// The long test's device and name, and the quick tests of every device.
struct Offered {
  std::string device;
  std::string longTest;
  std::vector<TestRun> quickTests;
};

std::atomic<bool> longRunStarted{false};
std::string longTestName;

char* Callback(const char* eventXml) {
  const XmlObject event{std::string(eventXml)};
  if (event.name == "diagUpdate" && event.GetAttributeValue("test", "") == longTestName &&
      event.GetAttributeValue("currentState", "") == "running") {
    longRunStarted = true;
  }
  return nullptr;
}

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// Waits up to five seconds for the threads of the process to come back to `count`.
int ThreadCountSettlingAt(int count) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (ThreadCount() != count && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ThreadCount();
}

std::chrono::milliseconds RandomPhase() {
  const char* seconds = std::getenv("QVS_CONCURRENCY_SECONDS");
  return std::chrono::milliseconds(seconds ? std::atoi(seconds) * 1000 : 2000);
}

std::string RunCommand(const std::string& device, const std::string& test) {
  return "<runTest device='" + device + "' test='" + test + "' retries='0'/>";
}

std::string CancelCommand(const std::string& device, const std::string& test) {
  return "<cancelTest device='" + device + "' test='" + test + "'/>";
}

// Sends a command, lets the other threads run, then reads the reply and releases it.
XmlObject SendAndHold(const std::string& command) {
  const char* reply = component.ExecuteXMLCommand(command.c_str());
  std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  const std::string text(reply);
  component.FreeLastExecuteXMLCommandResult();
  return XmlObject(text);
}

std::string ErrorKey(const XmlObject& reply) {
  if (reply.name == "error") return reply.GetAttributeValue("key", "");
  for (const XmlObject& child : reply.GetChildren()) {
    if (child.name == "error") return child.GetAttributeValue("key", "");
  }
  return "";
}

Offered TestsOf(const XmlObject& idReply) {
  Offered offered;
  for (const faults::OfferedTest& test : faults::OfferedTests(idReply)) {
    if (test.test == VELMO_LONG_TEST && offered.longTest.empty()) {
      offered.device = test.device;
      offered.longTest = test.test;
    }
    if (test.quick) offered.quickTests.push_back({test.device, test.test});
  }
  return offered;
}

class Concurrency : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The unwinder sets itself up at the first exception of the process, once, in a way Helgrind
    // cannot follow; the first one comes here, before any thread, not from two threads at once.
    try {
      throw std::runtime_error("first exception");
    } catch (const std::runtime_error&) {
    }
    qvs::InstallPlatform(qvs::LoadScriptedPlatform(std::string(QVS_FAULTS_DIR) + "/platform.xml"));
    component.Load(VELMO_LIBRARY);
    replyStack =
        static_cast<std::deque<char*>*>(dlsym(component.handle, "executeXMLCommandResultStack"));
  }

  void SetUp() override {
    ASSERT_NE(replyStack, nullptr);
    component.Initialize("<init/>");
    component.SetCallback(&Callback);
    component.FreeLastSetCallbackResult();
    offered = TestsOf(XmlObject(component.Send("<id/>")));
    if (offered.longTest.empty()) {
      GTEST_SKIP() << VELMO_LIBRARY << " offers no " << VELMO_LONG_TEST << " yet";
    }
    longTestName = offered.longTest;
    longRunStarted = false;
    threadsBefore = ThreadCount();
  }

  void TearDown() override { component.Uninitialize(nullptr); }

  // Starts the long run on its own thread and waits until it runs.
  void StartLongRun() {
    longRun = std::thread(
        [this] { longResult = SendAndHold(RunCommand(offered.device, offered.longTest)); });
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!longRunStarted && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(longRunStarted) << offered.longTest << " never started";
  }

  // Cancels the long run until it returns; its result must say canceled.
  void EndLongRun() {
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      longRun.join();
      ended = true;
    });
    while (!ended) {
      SendAndHold(CancelCommand(offered.device, offered.longTest));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    EXPECT_EQ(longResult.name, "testResult");
    EXPECT_EQ(longResult.GetAttributeValue("currentState", ""), "canceled")
        << longResult.GetXmlString();
  }

  void ExpectEverythingReleased() {
    EXPECT_TRUE(replyStack->empty()) << replyStack->size() << " replies never released";
    EXPECT_EQ(ThreadCountSettlingAt(threadsBefore), threadsBefore) << "threads left running";
  }

  Offered offered;
  std::thread longRun;
  XmlObject longResult;
  int threadsBefore = 0;
};

TEST_F(Concurrency, TwoHostThreadsAtRandomWhileALongTestRunsLoseNoResult) {
  StartLongRun();
  std::vector<std::string> commands = {"<id/>", "<getDiagVersion/>",
                                       RunCommand(offered.device, offered.longTest)};
  for (const TestRun& quick : offered.quickTests) {
    commands.push_back(RunCommand(quick.device, quick.test));
    commands.push_back(CancelCommand(quick.device, quick.test));
  }
  const std::set<std::string> ends = {"passed", "failed", "canceled", "blocked"};
  std::mutex problemsMutex;
  std::vector<std::string> problems;
  std::atomic<int> sent{0};
  const auto until = Clock::now() + RandomPhase();
  auto host = [&](unsigned int seed) {
    std::mt19937 random(seed);
    while (Clock::now() < until) {
      const std::string& command = commands[random() % commands.size()];
      const XmlObject reply = SendAndHold(command);
      ++sent;
      std::string problem;
      if (command.rfind("<runTest", 0) == 0) {
        if (reply.name != "testResult" ||
            !ends.count(reply.GetAttributeValue("currentState", ""))) {
          problem = "a run without a final result";
        }
      } else if (command == "<id/>") {
        if (ErrorKey(reply) != "Test in progress") problem = "identification during a run";
      } else if (reply.name.empty()) {
        problem = "no reply";
      }
      if (!problem.empty()) {
        std::lock_guard<std::mutex> lock(problemsMutex);
        problems.push_back(problem + ": " + command + " -> " + reply.GetXmlString());
      }
    }
  };
  std::thread first(host, 1u);
  std::thread second(host, 2u);
  first.join();
  second.join();
  EndLongRun();
  EXPECT_TRUE(problems.empty()) << problems.size() << " of " << sent << ", first: " << problems[0];
  std::cout << sent << " commands from two threads in " << RandomPhase().count() << " ms\n";
  ExpectEverythingReleased();
}

TEST_F(Concurrency, ACancelStormEndsTheLongRunCanceledWithEveryThreadGone) {
  StartLongRun();
  std::atomic<bool> storming{true};
  auto storm = [&] {
    while (storming) SendAndHold(CancelCommand(offered.device, offered.longTest));
  };
  std::thread first(storm);
  std::thread second(storm);
  longRun.join();
  storming = false;
  first.join();
  second.join();
  EXPECT_EQ(longResult.GetAttributeValue("currentState", ""), "canceled")
      << longResult.GetXmlString();
  ExpectEverythingReleased();
}

}  // namespace
