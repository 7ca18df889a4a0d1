// End to end, as a diagnostics host sees the component: libvelmo.so is loaded with dlopen and
// spoken to only through its exported functions. Checks the replies before and after Initialize,
// the result stacks, the error replies and their "Error" events, a host without a callback, a
// component that comes back from its state file unchanged, a save through a link, and a save that
// cannot write told to the host, and a host that outlives a broken platform file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ComponentLibrary.h"
#include "hostapi/XmlObject.h"

namespace {

// Guards events: in the stress test a command runs on a second thread, so Record can append while
// the test thread is polling.
std::mutex eventsMutex;
std::vector<std::string> events;

// Copies the text into events, so the tests can read it after the call has returned. The null
// return gives no answer to the component.
char* Record(const char* event) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  events.emplace_back(event);
  return nullptr;
}

// Parses the recorded texts under the lock and returns copies, so callers can loop over the result
// while more events arrive. The mutex is not recursive: do not call this while holding
// eventsMutex.
std::vector<XmlObject> EventsNamed(const std::string& name) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  std::vector<XmlObject> named;
  for (const std::string& text : events) {
    XmlObject event(text);
    if (event.name == name) named.push_back(event);
  }
  return named;
}

class Host : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Discovery sees a fixed machine of two sockets wherever the suite runs.
    setenv("QVS_PLATFORM", QVS_FIXTURES_DIR "/platforms/two-sockets.xml", 1);
    // The platform variable has to be set before the library first looks for its platform, hence
    // the order here. One load serves the whole suite through the static component.
    component.Load("libvelmo.so");
  }

  void SetUp() override {
    if (HasFatalFailure()) return;
    // The process id keeps two simultaneous runs of the suite apart, but the tests of one process
    // share the directory.
    directory = testing::TempDir() + "velmo-e2e-" + std::to_string(getpid());
    // From the second test on the directory exists and mkdir fails, which is ignored. Files of
    // earlier tests can still be there, so a test that needs a file to be absent removes it first.
    mkdir(directory.c_str(), 0700);
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.clear();
  }

  // Passing null ends the component without saving. It also runs after tests that have already
  // uninitialized, and it gives the next test the uninitialized component it starts from.
  void TearDown() override { component.Uninitialize(nullptr); }

  std::string StateFile(const std::string& name) { return directory + "/" + name; }

  // The same element serves both ends of a session: Initialize restores from the named file, and
  // Uninitialize saves to it.
  static std::string InitElement(const std::string& stateFile) {
    XmlObject element;
    element.name = "init";
    element.SetAttribute("persistentFilename", stateFile);
    element.SetAttribute("component", "e2e");
    return element.GetXmlString();
  }

  // SetCallback is answered with an error until Initialize has run, so the order is fixed. The
  // reply is parsed before its buffer is released. A failed ASSERT here leaves only this helper,
  // not the test that called it.
  void InitializeWithCallback(const std::string& stateFile = "") {
    component.Initialize(InitElement(stateFile).c_str());
    const XmlObject reply(component.SetCallback(&Record));
    component.FreeLastSetCallbackResult();
    ASSERT_EQ(reply.GetAttributeValue("status"), "Success");
  }

  static Component component;
  std::string directory;
};

Component Host::component;

// Gives an empty string for a file that cannot be opened, so an emptiness check on the result also
// catches a missing file.
std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A broken platform file fails the host library's calls and leaves the host running: a host
// process of its own (the platform is chosen at first use) gets its reply to id after the broken
// call and ends with a status of its choosing.
TEST(HostOnABrokenPlatform, GetsItsReplyAndEndsOnItsOwnTerms) {
  const std::string path = testing::TempDir() + "broken-platform-" + std::to_string(getpid());
  std::ofstream(path) << "<platform>\n  <msrr/>\n</platform>";
  // In this style the child re-executes the test binary and runs this test from its start, rather
  // than continuing from a fork, so its library has not chosen a platform yet.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        setenv("QVS_PLATFORM", path.c_str(), 1);
        Component host;
        host.Load("libvelmo.so");
        host.Initialize("<init/>");
        host.SetCallback(&Record);
        host.FreeLastSetCallbackResult();
        const XmlObject reply(host.Send("<id/>"));
        std::fprintf(stderr, "the host got %s\n", reply.name.c_str());
        std::exit(7);
      },
      testing::ExitedWithCode(7),
      "velmo_e2e_test: platform file .*: line 2: unknown element <msrr>\n(.|\n)*the host got "
      "idResult\n");
  unlink(path.c_str());
}

TEST_F(Host, BeforeInitializeEveryReplyIsTheUninitializedError) {
  ASSERT_FALSE(component.IsInitialized());
  // "not xml" gets the same key as the valid commands, not "Malformed XML": being uninitialized
  // takes precedence over what the text contains.
  for (const char* command : {"<getDiagVersion/>", "<id/>", "not xml"}) {
    const XmlObject reply(component.Send(command));
    EXPECT_EQ(reply.name, "error");
    EXPECT_EQ(reply.GetAttributeValue("key"), "Uninitialized Test Component") << command;
  }
  const XmlObject callbackReply(component.SetCallback(&Record));
  component.FreeLastSetCallbackResult();
  EXPECT_EQ(callbackReply.GetAttributeValue("key"), "Uninitialized Test Component");
}

TEST_F(Host, RepliesAreReleasedLastFirst) {
  InitializeWithCallback();
  // Calls the exported function directly and keeps the pointers, so both replies stay on the
  // result stack until the releases below.
  const char* first = component.ExecuteXMLCommand("<getDiagVersion/>");
  const char* second = component.ExecuteXMLCommand("<bogus/>");
  EXPECT_STREQ(first, "<diagVersion>8.6.0.3755A</diagVersion>");
  EXPECT_NE(std::strstr(second, "Invalid Command"), nullptr);
  component.FreeLastExecuteXMLCommandResult();  // releases `second`; `first` stays readable
  EXPECT_STREQ(first, "<diagVersion>8.6.0.3755A</diagVersion>");
  component.FreeLastExecuteXMLCommandResult();
  component.FreeLastExecuteXMLCommandResult();  // an empty stack: nothing happens
}

TEST_F(Host, DiagVersionInAnyLetterCase) {
  InitializeWithCallback();
  for (const char* command :
       {"<getDiagVersion/>", "<GETDIAGVERSION/>", "<getdiagversion a='1'/>"}) {
    EXPECT_EQ(component.Send(command), "<diagVersion>8.6.0.3755A</diagVersion>");
  }
}

TEST_F(Host, UnknownCommandAnswersInvalidCommandAndSendsOneErrorEvent) {
  InitializeWithCallback();
  const XmlObject reply(component.Send("<formatDisk/>"));
  EXPECT_EQ(reply.GetAttributeValue("key"), "Invalid Command");
  EXPECT_EQ(reply.GetAttributeValue("detail"), "formatDisk");
  // SetUp emptied the list, so this size check would also catch a stray diagEvent raised while the
  // callback was being registered.
  const std::vector<XmlObject> logs = EventsNamed("diagEvent");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetAttributeValue("caption"), "Error");
  EXPECT_EQ(logs[0].GetAttributeValue("description"),
            reply.GetAttributeValue("errorCode") + " - Invalid Command;Invalid Command");
}

TEST_F(Host, MalformedCommandsAnswerAnErrorAndTheHostSurvives) {
  InitializeWithCallback();
  for (const char* command : {"", "<runTest", "<a></b>", "<<>>"}) {
    const XmlObject reply(component.Send(command));
    EXPECT_EQ(reply.name, "error") << command;
    EXPECT_EQ(reply.GetAttributeValue("key"), "Malformed XML") << command;
  }
  EXPECT_TRUE(component.IsInitialized());
}

TEST_F(Host, WithoutCallbackCommandsAnswerErrorsInsteadOfKillingTheHost) {
  component.Initialize(InitElement("").c_str());
  const XmlObject catalog(component.Send("<catalog/>"));
  EXPECT_EQ(catalog.GetAttributeValue("key"), "Event callback not registered!");
  // Without a callback even an unknown command reports the missing callback instead of "Invalid
  // Command", whereas getDiagVersion below is still answered normally.
  const XmlObject unknown(component.Send("<bogus/>"));
  EXPECT_EQ(unknown.GetAttributeValue("key"), "Event callback not registered!");
  EXPECT_EQ(component.Send("<getDiagVersion/>"), "<diagVersion>8.6.0.3755A</diagVersion>");
}

TEST_F(Host, IdentificationNamesOneDevicePerSocket) {
  InitializeWithCallback();
  const XmlObject reply(component.Send("<id/>"));
  ASSERT_EQ(reply.name, "idResult") << reply.GetXmlString();
  std::vector<std::string> names;
  for (const XmlObject& device : reply.GetChildren()) {
    names.push_back(device.GetAttributeValue("name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"PHYSICALCPU0", "PHYSICALCPU1"}));
  // Comparing the whole serialized reply catches devices that are added again, renamed or
  // reordered by a repeated identification.
  EXPECT_EQ(XmlObject(component.Send("<id/>")).GetXmlString(), reply.GetXmlString())
      << "a second identification gives the same devices";
}

// Saves after an identification, restores without sending <id/> again, then saves to a second
// file. Equal bytes show that nothing was lost or altered on the way through. The first file is
// removed beforehand so that the session starts without old state.
TEST_F(Host, ComponentComesBackFromItsStateFileUnchanged) {
  const std::string first = StateFile("first.state");
  const std::string second = StateFile("second.state");
  std::remove(first.c_str());
  InitializeWithCallback(first);
  component.Send("<id/>");
  component.Uninitialize(InitElement(first).c_str());
  ASSERT_FALSE(component.IsInitialized());
  const std::string saved = FileBytes(first);
  ASSERT_FALSE(saved.empty());

  InitializeWithCallback(first);
  // Restored devices answer for themselves: an unknown test, not an unknown device.
  const XmlObject cancel(component.Send("<cancelTest device='PHYSICALCPU1' test='nope'/>"));
  EXPECT_EQ(cancel.GetAttributeValue("key"), "Test not found");
  component.Uninitialize(InitElement(second).c_str());
  EXPECT_EQ(FileBytes(second), saved);
}

// A file that cannot be restored does not make Initialize fail. The component starts with no
// devices, and as no <id/> is sent, even PHYSICALCPU0 is unknown.
TEST_F(Host, DamagedStateFileGivesAFreshComponent) {
  const std::string path = StateFile("damaged.state");
  std::ofstream(path, std::ios::binary) << "\x01\x10\x00\x00\x00CPUTestComp";
  InitializeWithCallback(path);
  ASSERT_TRUE(component.IsInitialized());
  const XmlObject cancel(component.Send("<cancelTest device='PHYSICALCPU0' test='t'/>"));
  EXPECT_EQ(cancel.GetChildren().front().GetAttributeValue("key"), "Device not found");
}

// Naming a file at Initialize is not enough to have it written; the element given to Uninitialize
// decides that.
TEST_F(Host, UninitializeWithoutElementWritesNoStateFile) {
  const std::string path = StateFile("never.state");
  std::remove(path.c_str());
  InitializeWithCallback(path);
  component.Uninitialize(nullptr);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(Host, StateFileBehindALinkIsSavedInItsTargetKeepingTheLinkAndTheMode) {
  const std::string target = StateFile("target.state");
  const std::string link = StateFile("link.state");
  std::remove(target.c_str());
  std::remove(link.c_str());
  InitializeWithCallback(target);
  component.Uninitialize(InitElement(target).c_str());
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // The link's text is relative, so it resolves against the link's own directory, where the target
  // lies.
  ASSERT_EQ(symlink("target.state", link.c_str()), 0);

  InitializeWithCallback(link);
  component.Send("<id/>");
  component.Uninitialize(InitElement(link).c_str());
  struct stat info {};
  // lstat examines the link itself and would show a regular file if the save had replaced it; the
  // stat below follows the path to the target. The mask 07777 drops the file type bits and leaves
  // the permissions to compare with 0640.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The first session sent no <id/>, so this device name can only come from the save made through
  // the link.
  EXPECT_NE(FileBytes(target).find("PHYSICALCPU1"), std::string::npos);
}

TEST_F(Host, StateFileThatCannotBeWrittenIsToldToTheHost) {
  const std::string pipe = StateFile("pipe.state");
  std::remove(pipe.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {StateFile("missing/never.state"), pipe}) {
    {
      // Cleared for each path, because told must count only the events of this round.
      std::lock_guard<std::mutex> lock(eventsMutex);
      events.clear();
    }
    InitializeWithCallback(path);  // a pipe is not waited on: a fresh component
    ASSERT_TRUE(component.IsInitialized());
    component.Uninitialize(InitElement(path).c_str());
    int told = 0;
    for (const XmlObject& event : EventsNamed("diagEvent")) {
      if (event.GetAttributeValue("caption") != "State File Not Saved") continue;
      ++told;
      // rfind with position 0 matches only at the beginning, so this requires the description to
      // start with the path and a colon.
      EXPECT_EQ(event.GetAttributeValue("description").rfind(path + ": ", 0), 0u)
          << event.GetXmlString();
    }
    EXPECT_EQ(told, 1) << path;
  }
  struct stat info {};
  ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe is not replaced";
}

// A stress run of 32767 repetitions takes minutes; Uninitialize must not wait for it, nor leave
// it running: it cancels the run, waits the cancel's own latency, then saves.
TEST_F(Host, UninitializeCancelsARunningStressTestAndThenSaves) {
  const std::string path = StateFile("stress.state");
  std::remove(path.c_str());
  InitializeWithCallback(path);
  ASSERT_EQ(XmlObject(component.Send("<id/>")).name, "idResult");
  std::string reply;
  // The runner writes reply without a lock; the test reads it only after runner.join().
  std::thread runner([&] {
    reply = component.Send(
        "<runTest device='PHYSICALCPU0' test='stressTest' repetitions='32767' retries='0'/>");
  });
  const auto running = [] {
    for (const XmlObject& update : EventsNamed("diagUpdate")) {
      if (update.GetAttributeValue("currentState") == "running") return true;
    }
    return false;
  };
  // Sleeps at least 1 ms per round, so the run gets 10 s or slightly more to report itself as
  // running. Uninitializing earlier could miss the run that is to be cancelled.
  for (int waited = 0; !running() && waited < 10000; ++waited) usleep(1000);
  ASSERT_TRUE(running()) << "the stress run did not start";
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> uninitialized{false};
  // Uninitialize gets its own thread so that the test can give up on it after about 30 s instead
  // of hanging with it.
  std::thread host([&] {
    component.Uninitialize(InitElement(path).c_str());
    uninitialized = true;
  });
  for (int waited = 0; !uninitialized && waited < 30000; ++waited) usleep(1000);
  if (!uninitialized) {
    // Waiting for the whole run would take many minutes; the threads cannot be joined.
    std::fprintf(stderr, "FAILED: Uninitialize waited 30 s behind the stress run\n");
    // _Exit ends the process without running destructors; destroying a std::thread that is still
    // joinable would call std::terminate.
    std::_Exit(1);
  }
  host.join();
  runner.join();
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The clock starts before Uninitialize and stops after both joins, so the limit covers the
  // cancel, the save and the return of the run's own reply.
  EXPECT_LT(seconds, 1.0) << "from Uninitialize to the run's end";
  EXPECT_FALSE(component.IsInitialized());
  EXPECT_EQ(XmlObject(reply).GetAttributeValue("currentState"), "canceled") << reply;
  EXPECT_NE(FileBytes(path).find("stressTest"), std::string::npos) << "saved after the run ended";
}

}  // namespace
