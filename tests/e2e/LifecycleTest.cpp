// The run lifecycle through the exported functions, as a host with several threads drives it, on
// the test-only component library (device FAKE with the tests "passing", "failing", "raising" and
// "blocking"): a run on one thread cancelled from another, replies released by the thread they
// were returned to, identification refused while a test runs and from inside the callback, a state
// file round trip of a device with tests, and two threads sending commands at random.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ComponentLibrary.h"
#include "hostapi/XmlObject.h"
#include "tests/velmo/runtime/Deadline.h"

namespace {

Component component;
std::deque<char*>* replyStack = nullptr;

// Set while a test asks the callback to send commands of its own; their replies are kept.
std::atomic<bool> commandsFromCallback{false};
std::mutex callbackMutex;
std::vector<std::string> callbackReplies;
std::atomic<bool> blockingTestRunning{false};
std::mutex answerMutex;
std::string promptAnswer;  // the reply to a prompt; none when empty

char* Callback(const char* eventXml) {
  const XmlObject event{std::string(eventXml)};
  if (event.name == "diagUpdate" && event.GetAttributeValue("test", "") == "blocking" &&
      event.GetAttributeValue("currentState", "") == "running") {
    blockingTestRunning = true;
  }
  if (event.name == "diagPrompt") {
    std::lock_guard<std::mutex> lock(answerMutex);
    if (promptAnswer.empty()) return nullptr;
    char* reply = new char[promptAnswer.size() + 1];
    std::copy(promptAnswer.begin(), promptAnswer.end(), reply);
    reply[promptAnswer.size()] = '\0';
    return reply;
  }
  if (commandsFromCallback.exchange(false)) {
    for (const char* command : {"<id/>", "<catalog/>"}) {
      const std::string reply = component.Send(command);
      std::lock_guard<std::mutex> lock(callbackMutex);
      callbackReplies.push_back(reply);
    }
  }
  return nullptr;
}

std::string RunCommand(const std::string& test) {
  return "<runTest device='FAKE' test='" + test + "' retries='0'/>";
}

std::string KeyOf(const std::string& reply) {
  XmlObject element(reply);
  if (element.name == "error") return element.GetAttributeValue("key", "");
  const std::vector<XmlObject*> errors = element.FindObjects("error");
  return errors.empty() ? "" : errors.front()->GetAttributeValue("key", "");
}

class Lifecycle : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    component.Load("libvelmo_doubles.so");
    replyStack =
        static_cast<std::deque<char*>*>(dlsym(component.handle, "executeXMLCommandResultStack"));
  }

  void SetUp() override {
    ASSERT_NE(replyStack, nullptr);
    Start("");
  }

  void TearDown() override { component.Uninitialize(nullptr); }

  static void Start(const std::string& stateFile) {
    component.Initialize(("<init persistentFilename='" + stateFile + "'/>").c_str());
    component.SetCallback(&Callback);
    component.FreeLastSetCallbackResult();
    blockingTestRunning = false;
    ASSERT_EQ(XmlObject(component.Send("<id/>")).name, "idResult");
  }

  // Starts "blocking" on its own thread and returns once it runs.
  static std::thread StartBlockingRun(const char** reply) {
    blockingTestRunning = false;
    std::thread runner(
        [reply] { *reply = component.ExecuteXMLCommand(RunCommand("blocking").c_str()); });
    while (!blockingTestRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return runner;
  }
};

TEST_F(Lifecycle, RunOnOneThreadIsCancelledFromAnotherAndEachThreadReleasesItsOwnReply) {
  const char* runReply = nullptr;
  std::thread runner = StartBlockingRun(&runReply);
  const char* cancelReply =
      component.ExecuteXMLCommand("<cancelTest device='FAKE' test='blocking'/>");
  EXPECT_EQ(XmlObject(std::string(cancelReply)).GetAttributeValue("status", ""), "Success");
  runner.join();
  EXPECT_EQ(XmlObject(std::string(runReply)).GetAttributeValue("currentState", ""), "canceled");

  // The run's reply came last; the canceller's release must still free only the cancel reply.
  component.FreeLastExecuteXMLCommandResult();
  ASSERT_EQ(replyStack->size(), 1u);
  EXPECT_EQ(replyStack->front(), runReply);
  std::thread releaser([] { component.FreeLastExecuteXMLCommandResult(); });
  releaser.join();  // a thread holding no reply releases the most recent one
  EXPECT_TRUE(replyStack->empty());
}

constexpr std::chrono::seconds kDeadline(10);

TEST_F(Lifecycle, IdWhileATestRunsIsRefusedAtOnceAndWorksAfterwards) {
  const char* runReply = nullptr;
  std::thread runner = StartBlockingRun(&runReply);
  EXPECT_EQ(KeyOf(ReturnsWithin(kDeadline, "id while a test runs",
                                [] { return component.Send("<id/>"); })),
            "Test in progress");
  EXPECT_EQ(XmlObject(component.Send("<catalog/>")).name, "catResult")
      << "a catalogue touches no device";
  component.Send("<cancelTest device='FAKE' test='blocking'/>");
  runner.join();
  component.FreeLastExecuteXMLCommandResult();
  EXPECT_EQ(XmlObject(component.Send("<id/>")).name, "idResult");
}

// The callback of the first event of each command sends id and catalog; waiting for the command
// it is inside would never end, so both are refused, also where no test runs.
TEST_F(Lifecycle, IdAndCatalogFromInsideTheCallbackAreRefused) {
  const struct {
    std::string command;
    const char* replyName;
    const char* state;  // of a run's result
  } outer[] = {{RunCommand("passing"), "testResult", "passed"},
               {"<id/>", "idResult", ""},
               {"<catalog/>", "catResult", ""}};
  for (const auto& c : outer) {
    {
      std::lock_guard<std::mutex> lock(callbackMutex);
      callbackReplies.clear();
    }
    commandsFromCallback = true;
    const XmlObject reply(
        ReturnsWithin(kDeadline, c.command.c_str(), [&c] { return component.Send(c.command); }));
    EXPECT_EQ(reply.name, c.replyName) << c.command;
    EXPECT_EQ(reply.GetAttributeValue("currentState", ""), c.state) << c.command;
    std::lock_guard<std::mutex> lock(callbackMutex);
    ASSERT_EQ(callbackReplies.size(), 2u) << c.command;
    for (const std::string& nested : callbackReplies)
      EXPECT_EQ(KeyOf(nested), "Test in progress") << c.command << ": " << nested;
  }
}

TEST_F(Lifecycle, APromptIsAnsweredByTheHostsReply) {
  const std::pair<const char*, const char*> cases[] = {{"<reply value='0'/>", "passed"},
                                                       {"<reply value='1'/>", "failed"}};
  for (const auto& [answer, state] : cases) {
    {
      std::lock_guard<std::mutex> lock(answerMutex);
      promptAnswer = answer;
    }
    const XmlObject result(component.Send(RunCommand("prompting")));
    EXPECT_EQ(result.GetAttributeValue("currentState", ""), state) << answer;
  }
  std::lock_guard<std::mutex> lock(answerMutex);
  promptAnswer.clear();
}

TEST_F(Lifecycle, ADeviceWithItsTestsComesBackFromTheStateFile) {
  const std::string stateFile = testing::TempDir() + "lifecycle-" + std::to_string(getpid());
  component.Uninitialize(("<uninit persistentFilename='" + stateFile + "'/>").c_str());
  component.Initialize(("<init persistentFilename='" + stateFile + "'/>").c_str());
  component.SetCallback(&Callback);
  component.FreeLastSetCallbackResult();
  EXPECT_EQ(XmlObject(component.Send(RunCommand("passing"))).GetAttributeValue("currentState", ""),
            "passed");
  EXPECT_EQ(XmlObject(component.Send(RunCommand("failing"))).GetAttributeValue("currentState", ""),
            "failed");
  EXPECT_EQ(KeyOf(component.Send(RunCommand("raising"))), "Refresh count out of range");
  unlink(stateFile.c_str());
}

TEST_F(Lifecycle, TwoThreadsSendingCommandsAtRandomGetWellFormedReplies) {
  const std::vector<std::string> commands = {"<id/>",
                                             "<catalog/>",
                                             RunCommand("passing"),
                                             RunCommand("failing"),
                                             RunCommand("raising"),
                                             "<cancelTest device='FAKE' test='passing'/>",
                                             "<getDiagVersion/>",
                                             "<deviceAction device='FAKE'/>"};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<int> malformed{0};
  auto sender = [&](unsigned seed) {
    std::mt19937 random(seed);
    while (std::chrono::steady_clock::now() < until) {
      const std::string& command = commands[random() % commands.size()];
      const std::string reply = component.Send(command);
      if (command != "<deviceAction device='FAKE'/>" && XmlObject(reply).name.empty()) ++malformed;
    }
  };
  std::thread first(sender, 1u);
  std::thread second(sender, 2u);
  first.join();
  second.join();
  EXPECT_EQ(malformed, 0);
  EXPECT_TRUE(replyStack->empty());
}

}  // namespace
