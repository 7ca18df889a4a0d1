// The command dispatcher: the command table matched case-blind in order, the error reply with its
// "Error" log entry, and the device routing replies of the component.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "boundary/TestComponent.h"
#include "hostapi/QvsError.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

// Commands go as XML text into a component kept in a scope, and the tests check both the reply and
// what the component sent to its event callback meanwhile. Tests that need a device insert one
// into the component's set and then address it by name. The later tests also cover what a run
// leaves on disk and what happens when a second thread cancels a run that is still inside its
// command.
class Dispatcher : public testing::Test {
 protected:
  XmlObject Reply(const std::string& command) {
    return XmlObject(scope.component.ExecuteXMLCommand(command));
  }
  // Only events called diagEvent are returned, so other events sent by a command do not disturb
  // the counts.
  std::vector<XmlObject> Logs() { return EventRecorder::Instance().EventsNamed("diagEvent"); }

  ComponentScope scope;
};

TEST_F(Dispatcher, DiagVersionInAnyLetterCase) {
  for (const char* name : {"getDiagVersion", "GETDIAGVERSION", "GetDiagversion"}) {
    EXPECT_EQ(scope.component.ExecuteXMLCommand(std::string("<") + name + "/>"),
              "<diagVersion>8.6.0.3755A</diagVersion>");
  }
}

TEST_F(Dispatcher, CommandsWithEmptyReplies) {
  // The second command carries a child element, which must not change the empty reply. The third
  // names a device that is not in the set, and even so it gives no error and no log entry.
  for (const char* command : {"<diagRunBegin/>", "<DIAGRUNEND><diagRun/></DIAGRUNEND>",
                              "<deviceAction device='PHYSICALCPU9'/>"}) {
    EXPECT_EQ(scope.component.ExecuteXMLCommand(command), "") << command;
  }
  EXPECT_TRUE(Logs().empty());
}

TEST_F(Dispatcher, CatalogAndIdAreLoggedAndAnswered) {
  EXPECT_EQ(scope.component.ExecuteXMLCommand("<catalog/>"), "<catResult/>");
  // Checked between the two commands, since a flag left up would make the identification that
  // follows run as a catalogue.
  EXPECT_FALSE(scope.component.buildingCatalog);
  EXPECT_EQ(scope.component.ExecuteXMLCommand("<ID/>"), "<idResult/>");
  const std::vector<XmlObject> logs = Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].GetAttributeValue(xmldef::caption), "Building Catalog");
  EXPECT_EQ(logs[1].GetAttributeValue(xmldef::caption), "Device Discovery Started");
  EXPECT_EQ(logs[1].GetAttributeValue(xmldef::description), "");
}

TEST_F(Dispatcher, UnknownCommandAnswersInvalidCommandAndLogsOneError) {
  // This differs from the component named in the command, so the check of the log entry below
  // tells which of the two it carries: the component's own name.
  scope.component.componentName = "cpu";
  const XmlObject reply = Reply("<formatDisk component='velmo'/>");
  EXPECT_EQ(reply.name, "error");
  EXPECT_EQ(reply.GetAttributeValue(xmldef::key), "Invalid Command");
  EXPECT_EQ(reply.GetAttributeValue(xmldef::detail), "formatDisk");
  const std::vector<XmlObject> logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetAttributeValue(xmldef::component), "cpu");
  EXPECT_EQ(logs[0].GetAttributeValue(xmldef::caption), "Error");
  EXPECT_EQ(logs[0].GetAttributeValue(xmldef::description),
            QvsError::ErrorCode("Invalid Command") + " - Invalid Command;Invalid Command");
}

TEST_F(Dispatcher, CatalogWithoutCallbackRaisesAndLeavesTheFlagClear) {
  // Building a catalogue sends a log entry, which has nowhere to go here. The exception leaves the
  // command instead of turning into an error reply, and the flag must come down on that path as
  // well.
  scope.component.eventCallback = nullptr;
  EXPECT_THROW(scope.component.ExecuteXMLCommand("<catalog/>"), QvsError);
  EXPECT_FALSE(scope.component.buildingCatalog);
}

TEST_F(Dispatcher, RunTestOnUnknownDeviceAnswersAFailedResult) {
  const XmlObject reply = Reply("<runTest device='PHYSICALCPU7' test='speedTest' component='c'/>");
  // Attributes are compared as a list, so their order counts as well as their values.
  const std::vector<XmlObject::Attribute> expected = {{xmldef::device, "PHYSICALCPU7"},
                                                      {xmldef::test, "speedTest"},
                                                      {xmldef::component, "c"},
                                                      {xmldef::currentState, "failed"}};
  EXPECT_EQ(reply.name, "testResult");
  EXPECT_EQ(reply.GetAttributes(), expected);
  ASSERT_EQ(reply.GetChildren().size(), 1u);
  EXPECT_EQ(reply.GetChildren().front().GetAttributeValue(xmldef::key), "Device not found");
  EXPECT_EQ(reply.GetChildren().front().GetAttributeValue(xmldef::detail), "PHYSICALCPU7");
}

TEST_F(Dispatcher, CancelReplies) {
  const XmlObject missing = Reply("<cancelTest device='PHYSICALCPU7' test='t'/>");
  EXPECT_EQ(missing.name, "testResult");
  // Unlike a run on an unknown device, which answers "failed", a cancel claims no state for a test
  // it did not find.
  EXPECT_FALSE(missing.HasAttribute(xmldef::currentState));
  EXPECT_EQ(missing.GetChildren().front().GetAttributeValue(xmldef::key), "Device not found");

  auto* device = new FakeDevice("PHYSICALCPU0", false);
  scope.component.devices.insert(device);
  auto* test = new CountingTest(device, 0, "speedTest");
  // Distinct values, so that "3" and "4" in the reply can only have come from this test object and
  // not from the command, which names neither.
  test->loop = 3;
  test->recordNum = 4;
  device->AddTest(test);
  const XmlObject found = Reply("<cancelTest device='PHYSICALCPU0' test='speedTest'/>");
  const std::vector<XmlObject::Attribute> expected = {{xmldef::loop, "3"},
                                                      {xmldef::recordNum, "4"},
                                                      {xmldef::type, "cancelTest"},
                                                      {xmldef::status, "Success"}};
  EXPECT_EQ(found.name, "diagOutput");
  EXPECT_EQ(found.GetAttributes(), expected);
  EXPECT_FALSE(test->cancelRequested) << "a cancel that finds no run is forgotten";
  EXPECT_EQ(Reply("<runTest device='PHYSICALCPU0' test='speedTest'/>")
                .GetAttributeValue(xmldef::currentState),
            "passed")
      << "and does not end the next run";
}

TEST_F(Dispatcher, RunDiagnosisOnUnknownDeviceAnswersAFailedDiagOutput) {
  const XmlObject reply = Reply("<runDiagnosis device='X' component='c'/>");
  const std::vector<XmlObject::Attribute> expected = {{xmldef::type, "diagnosisResult"},
                                                      {xmldef::component, "c"},
                                                      {xmldef::device, "X"},
                                                      {xmldef::currentState, "failed"}};
  EXPECT_EQ(reply.name, "diagOutput");
  EXPECT_EQ(reply.GetAttributes(), expected);
}

TEST_F(Dispatcher, CallbackReplyIsTakenOverAndAbsentReplyIsEmpty) {
  EXPECT_EQ(scope.component.SendEventNotification("<x/>"), "");
  EventRecorder::Instance().SetReply("<answer/>");
  EXPECT_EQ(scope.component.SendEventNotification("<x/>"), "<answer/>");
}

TEST_F(Dispatcher, WriteDirectoryFromTheEnvironmentOnce) {
  const std::string directory = testing::TempDir() + "velmo-write-directory";
  mkdir(directory.c_str(), 0700);
  setenv("ROVUZUZAWRITEDIR", (directory + "/").c_str(), 1);
  // The directory is kept in a static member, and clearing it is what makes the next call read the
  // environment again. Without this line a value kept from an earlier call would hide the variable
  // just set.
  TestComponent::diagsWriteDirectory.clear();
  EXPECT_EQ(TestComponent::GetDiagsWriteDirectory(), directory) << "one trailing / removed";
  setenv("ROVUZUZAWRITEDIR", "/no/such/directory", 1);
  EXPECT_EQ(TestComponent::GetDiagsWriteDirectory(), directory) << "read once";
  TestComponent::diagsWriteDirectory.clear();
  EXPECT_EQ(TestComponent::GetDiagsWriteDirectory(), ".") << "a missing directory is discarded";
  unsetenv("ROVUZUZAWRITEDIR");
  // Leaves nothing behind for later tests, which would otherwise keep getting "." from the static
  // member.
  TestComponent::diagsWriteDirectory.clear();
}

TEST_F(Dispatcher, FailureVersionFileOnlyInFactoryModeFromTheBootMedium) {
  auto* device = new FakeDevice("PHYSICALCPU0", false);
  scope.component.devices.insert(device);
  // One test object serves all eight runs below, six cases and two links, so it has to keep
  // failing from run to run.
  device->AddTest(new CountingTest(device, 100, "failing"));
  char previous[4096];
  // The working folder belongs to the whole process, so it is remembered here and set again at the
  // end.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The run writes into the working folder, a folder of this test's own inside another of its
  // own, so that a file written one level up stays there too and nothing left by earlier runs
  // counts.
  std::string own = testing::TempDir() + "velmo-failure-version-XXXXXX";
  ASSERT_NE(mkdtemp(own.data()), nullptr);
  const std::string directory = own + "/work";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  ASSERT_EQ(chdir(directory.c_str()), 0);
  struct Case {
    const char* flags;
    const char* component;
    bool written;
  };
  // The first case meets every condition, and the others each break one: a flag is missing, or the
  // component is not the plain name of a library.
  const Case cases[] = {
      {"factory='true' diagsCD='true'", "libvelmo.so", true},
      {"factory='true'", "libvelmo.so", false},
      {"diagsCD='true'", "libvelmo.so", false},
      {"factory='true' diagsCD='true'", "velmo", false},           // not a library name
      {"factory='true' diagsCD='true'", "../libvelmo.so", false},  // not a plain file name
      {"factory='true' diagsCD='true'", "sub/libvelmo.so", false},
  };
  for (const Case& c : cases) {
    // Each case starts without the file. Otherwise the one written by the first case would still
    // be found in the second, which expects none.
    std::remove("libvelmo.so.failure.version");
    std::remove("velmo.failure.version");
    const PlatformScope platform =
        PlatformScope::FromText(std::string("<platform ") + c.flags + "/>");
    XmlObject command("<runTest device='PHYSICALCPU0' test='failing' retries='0'/>");
    // The file's name is built from this attribute: libvelmo.so gives libvelmo.so.failure.version.
    command.SetAttribute("component", c.component);
    scope.component.ExecuteXMLCommand(command.GetXmlString());
    std::ifstream file("libvelmo.so.failure.version");
    EXPECT_EQ(file.good(), c.written) << c.flags << " " << c.component;
    if (c.written) {
      std::string line;
      std::getline(file, line);
      EXPECT_EQ(line, "<diagVersion>8.6.0.3755A</diagVersion>");
    }
  }
  // The case with ../ would have put its file here, beside the working folder, where the check
  // inside the loop does not look.
  EXPECT_NE(access("../libvelmo.so.failure.version", F_OK), 0);

  // A link planted under the file's name is never followed, whether it dangles or not.
  {
    const PlatformScope platform =
        PlatformScope::FromText("<platform factory='true' diagsCD='true'/>");
    std::ofstream("existing") << "kept";
    // The first target does not exist and the second holds "kept". Writing through the link would
    // create the one or change the other, and both are checked after the loop.
    for (const char* planted : {"dangling", "existing"}) {
      std::remove("libvelmo.so.failure.version");
      ASSERT_EQ(symlink(planted, "libvelmo.so.failure.version"), 0);
      scope.component.ExecuteXMLCommand(
          "<runTest device='PHYSICALCPU0' test='failing' retries='0' component='libvelmo.so'/>");
      struct stat info {};
      // lstat describes the link itself, whereas stat would follow it and fail on the dangling
      // one.
      ASSERT_EQ(lstat("libvelmo.so.failure.version", &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << planted;
    }
    EXPECT_NE(access("dangling", F_OK), 0) << "nothing created where the link points";
    std::ifstream existing("existing");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(existing), {}), "kept");
    std::remove("libvelmo.so.failure.version");
    std::remove("existing");
  }
  std::remove("libvelmo.so.failure.version");
  std::remove("../libvelmo.so.failure.version");
  ASSERT_EQ(chdir(previous), 0);
  // rmdir removes only an empty folder, so its success shows that no stray file remains.
  EXPECT_EQ(rmdir(directory.c_str()), 0) << "nothing else was written";
  EXPECT_EQ(rmdir(own.c_str()), 0);
}

TEST_F(Dispatcher, CancelFromASecondHostThreadEndsTheRunningTest) {
  auto* device = new FakeDevice("PHYSICALCPU0", false);
  scope.component.devices.insert(device);
  auto* test = new BlockingTest(device);
  device->AddTest(test);
  std::string reply;
  std::thread host([&] {
    reply = scope.component.ExecuteXMLCommand(
        "<runTest device='PHYSICALCPU0' test='blocking' retries='5'/>");
  });
  while (!test->started) std::this_thread::yield();
  // This command enters the component while the first one is still inside it. A lock held for the
  // whole of a run would keep the cancel out until the run was over.
  const XmlObject cancel = Reply("<cancelTest device='PHYSICALCPU0' test='blocking'/>");
  // The host thread writes the reply string, so it may be read only after the join.
  host.join();
  EXPECT_EQ(cancel.GetAttributeValue(xmldef::status), "Success");
  EXPECT_EQ(XmlObject(reply).GetAttributeValue(xmldef::currentState), "canceled");
  EXPECT_FALSE(device->locked);
}

// Sends, the first time a run's start is logged, a cancel of that run from a second host thread
// and waits for its reply, as a host whose callback hands events to another thread does.
TestComponent* cancellingComponent = nullptr;
// Written by the cancelling thread, which is joined before the callback returns, so the test can
// read it without a lock once the run has answered.
std::string cancelReply;

char* CancelAtTheRunsStart(const char* eventXml) {
  const XmlObject event{std::string(eventXml)};
  // The default covers events that have no caption.
  if (cancellingComponent && event.GetAttributeValue(xmldef::caption, "") == "Test Started") {
    // Cleared before the cancel is sent, so that no further event, from this run or a later one,
    // sends a second cancel.
    TestComponent* component = std::exchange(cancellingComponent, nullptr);
    // The run stands still inside its callback until the cancel has been answered. If it held a
    // lock here that the cancel needs, neither thread would go on.
    std::thread([component] {
      cancelReply =
          component->ExecuteXMLCommand("<cancelTest device='PHYSICALCPU0' test='counting'/>");
    }).join();
  }
  return nullptr;
}

TEST_F(Dispatcher, ACancelInTheFirstInstantOfARunAppliesToIt) {
  auto* device = new FakeDevice("PHYSICALCPU0", false);
  scope.component.devices.insert(device);
  auto* test = new CountingTest(device);
  device->AddTest(test);
  scope.component.eventCallback = &CancelAtTheRunsStart;
  // The callback is a plain function that receives nothing but the event text, so the component
  // reaches it through this variable, which has to be set before the run starts.
  cancellingComponent = &scope.component;
  const XmlObject result = Reply("<runTest device='PHYSICALCPU0' test='counting'/>");
  EXPECT_EQ(XmlObject(cancelReply).GetAttributeValue(xmldef::status), "Success") << cancelReply;
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "canceled");
  // The cancel came between the log entry and the first try, so the test body never ran.
  EXPECT_EQ(test->tries, 0);
}

}  // namespace
