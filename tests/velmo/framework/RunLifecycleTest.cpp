// The run lifecycle of Test: retries, the device lock, progress and state events, cancellation
// from a second thread, and every kind of failure turned into a failed result with an error
// element. The doubles pass, fail, raise or block on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "framework/Device.h"
#include "framework/Test.h"
#include "hostapi/QvsError.h"
#include "hostapi/XmlObject.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"
#include "support/PlatformScope.h"

namespace {

// Runs test doubles through Test::Run and checks the result XML, the update events in
// EventRecorder and the device's locked flag. A normal run takes the lock, reports running, makes
// its tries, reports the final state and releases the lock; the cases leave this path at different
// points, through errors, a held lock or a cancel. The concurrent cases start a blocking double on
// a second thread and wait for its started flag before they act, which fixes the order of steps
// between the threads.
class RunLifecycle : public testing::Test {
 protected:
  RunLifecycle() {
    device.caption = "Processor Package 1";
    device.description = "GenuineIntel Processor";
  }

  // The test name x matches none of the doubles and does not need to: the run is called on the
  // object itself, and errors name that object, such as raising.
  XmlObject Command(const std::string& attributes = "") {
    return XmlObject("<runTest device='PHYSICALCPU0' test='x' " + attributes + "/>");
  }

  // The leading :: picks the framework's Test; inside a fixture the plain name would find
  // testing::Test. The command is local, so a case that wants to see what the run wrote into it
  // has to call test.Run itself.
  XmlObject Run(::Test& test, const std::string& attributes = "") {
    XmlObject command = Command(attributes);
    return XmlObject(test.Run(command));
  }

  std::vector<std::string> UpdateStates() {
    std::vector<std::string> states;
    for (const XmlObject& event : EventRecorder::Instance().EventsNamed(xmldef::diagUpdate)) {
      states.push_back(event.GetAttributeValue(xmldef::currentState) + " " +
                       event.GetAttributeValue(xmldef::percentComplete));
    }
    return states;
  }

  // Returns the first error child, or null if there is none. The pointer leads into the given
  // result and is valid only as long as that object lives.
  const XmlObject* ErrorOf(const XmlObject& result) {
    for (const XmlObject& child : result.GetChildren()) {
      if (child.name == "error") return &child;
    }
    return nullptr;
  }

  ComponentScope scope;
  FakeDevice device{"PHYSICALCPU0", false};
};

TEST_F(RunLifecycle, RetriesAttributeDecidesHowManyTries) {
  struct Case {
    const char* attributes;
    int tries;
    const char* state;
  };
  // No attribute, an empty one and a non-number fall back to one retry, so two tries. 5 is
  // accepted and gives 6 tries; 6 is refused before the first try. The last value does not fit in
  // 32 bits and must be refused as well, not wrapped into a small number.
  const Case cases[] = {
      {"", 2, "failed"},
      {"retries='0'", 1, "failed"},
      {"retries='5'", 6, "failed"},
      {"retries='x'", 2, "failed"},
      {"retries=''", 2, "failed"},
      {"retries='6'", 0, "failed"},
      {"retries='99999999999'", 0, "failed"},
  };
  for (const Case& c : cases) {
    CountingTest test(&device, 100);
    const XmlObject result = Run(test, c.attributes);
    EXPECT_EQ(test.tries, c.tries) << c.attributes;
    EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), c.state) << c.attributes;
  }
}

TEST_F(RunLifecycle, TooManyRetriesFailsWithTheRangeErrorReferencedToTheFrontEnd) {
  // This double would pass on its first try, so the failure can come from the range check alone.
  CountingTest test(&device, 0);
  const XmlObject result = Run(test, "retries='6'");
  const XmlObject* error = ErrorOf(result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetAttributeValue(xmldef::key), "Parameter outside acceptable range");
  EXPECT_EQ(error->GetAttributeValue(xmldef::referenceClass), "frontEnd");
  EXPECT_EQ(error->GetAttributeValue(xmldef::referenceName), "frontEnd");
}

TEST_F(RunLifecycle, RomTestMakesExactlyOneTry) {
  CountingTest test(&device, 100);
  // romTest outranks the command: the five retries asked for are dropped, and the member itself
  // reads 0 afterwards.
  test.romTest = true;
  Run(test, "retries='5'");
  EXPECT_EQ(test.tries, 1);
  EXPECT_EQ(test.retries, 0);
}

TEST_F(RunLifecycle, PassesOnTheThirdTryWithTheTryNumberInTheCommand) {
  CountingTest test(&device, 2);
  // Kept in a variable because the run writes currentTry into the command it was given. Two
  // failures and two retries leave exactly the third try to pass.
  XmlObject command = Command("retries='2' loop='4' recordNum='9'");
  const XmlObject result(test.Run(command));
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "passed");
  EXPECT_EQ(test.currentTryAttributes, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(command.GetAttributeValue(xmldef::currentTry), "3");
  EXPECT_EQ(result.GetAttributeValue(xmldef::loop), "4");
  EXPECT_EQ(result.GetAttributeValue(xmldef::recordNum), "9");
  EXPECT_EQ(ErrorOf(result), nullptr);
  // A failed try sends no state event of its own: three tries still give one running and one
  // passed.
  EXPECT_EQ(UpdateStates(), (std::vector<std::string>{"running 0", "passed 100"}));
  EXPECT_FALSE(device.locked);
}

TEST_F(RunLifecycle, EachTryStartsWithAnEmptyOutput) {
  CountingTest test(&device, 1);
  const XmlObject result = Run(test, "retries='1'");
  ASSERT_FALSE(result.GetChildren().empty());
  const XmlObject& output = result.GetChildren().front();
  EXPECT_EQ(output.name, xmldef::output);
  EXPECT_EQ(output.content, "try 2");
  EXPECT_TRUE(result.HasAttribute(xmldef::testTime));
}

TEST_F(RunLifecycle, QvsErrorOnEveryTryFailsWithTheLastErrorReferencedToDeviceAndTest) {
  RaisingTest test(&device, RaisingTest::qvsError);
  const XmlObject result = Run(test, "retries='2'");
  EXPECT_EQ(test.tries, 3);
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "failed");
  const XmlObject* error = ErrorOf(result);
  ASSERT_NE(error, nullptr);
  // ErrorOf returns the first error child, so try 3 here means the two earlier errors were
  // replaced, not kept in front of it.
  EXPECT_EQ(error->GetAttributeValue(xmldef::detail), "try 3");
  EXPECT_EQ(error->GetAttributeValue(xmldef::referenceClass), "device");
  EXPECT_EQ(error->GetAttributeValue(xmldef::referenceName), "raising");
  EXPECT_EQ(error->content, "GenuineIntel Processor, Refresh count out of range, Ran on CPU " +
                                std::to_string(test.cpu));
}

TEST_F(RunLifecycle, FrontendErrorInsideTheLoopArrivesAsAPlainQvsError) {
  RaisingTest test(&device, RaisingTest::frontendError);
  const XmlObject* error = nullptr;
  const XmlObject result = Run(test, "retries='0'");
  error = ErrorOf(result);
  ASSERT_NE(error, nullptr);
  // An error raised inside a try is referenced to the device even if the double throws the
  // front-end kind, unlike the range error for retries, which stays with the front end.
  EXPECT_EQ(error->GetAttributeValue(xmldef::referenceClass), "device");
}

TEST_F(RunLifecycle, ForeignErrorsFailAtOnceAsInternalErrors) {
  struct Case {
    RaisingTest::Kind kind;
    const char* detail;
  };
  // None of these is a QvsError, and each ends the run after one try although six are allowed. The
  // detail joins device, test and whatever text can be had; an integer has none, so its detail
  // ends after the second comma.
  const Case cases[] = {
      {RaisingTest::stdException, "PHYSICALCPU0, raising, bad state"},
      {RaisingTest::text, "PHYSICALCPU0, raising, plain text"},
      {RaisingTest::stdString, "PHYSICALCPU0, raising, string text"},
      {RaisingTest::integer, "PHYSICALCPU0, raising, "},
  };
  for (const Case& c : cases) {
    RaisingTest test(&device, c.kind);
    const XmlObject result = Run(test, "retries='5'");
    EXPECT_EQ(test.tries, 1);
    const XmlObject* error = ErrorOf(result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetAttributeValue(xmldef::key), "Quorvel Diagnostics internal error");
    EXPECT_EQ(error->GetAttributeValue(xmldef::detail), c.detail);
    EXPECT_EQ(error->GetAttributeValue(xmldef::referenceClass), "frontEnd");
  }
}

TEST_F(RunLifecycle, FailureWithoutAnErrorGetsMissingErrorDescription) {
  // The double returns false and records no error. A failed result must still carry an error
  // child, so the run supplies one.
  CountingTest test(&device, 100);
  const XmlObject result = Run(test, "retries='0'");
  const XmlObject* error = ErrorOf(result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetAttributeValue(xmldef::key), "Missing Error Description");
  EXPECT_EQ(UpdateStates(), (std::vector<std::string>{"running 0", "failed 100"}));
}

TEST_F(RunLifecycle, LockedDeviceBlocksWithThePreviousLoopAndRecord) {
  CountingTest test(&device, 0);
  // This completed run gives the test loop 3 and record 7. The blocked one must not take over 8
  // and 8, and tries stays at 1 because DoRun is not reached.
  Run(test, "loop='3' recordNum='7'");
  EventRecorder::Instance().Clear();
  device.locked = true;
  const XmlObject result = Run(test, "loop='8' recordNum='8'");
  EXPECT_EQ(test.tries, 1);
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "blocked");
  EXPECT_EQ(result.GetAttributeValue(xmldef::percentComplete), "0");
  EXPECT_EQ(result.GetAttributeValue(xmldef::loop), "3");
  EXPECT_EQ(result.GetAttributeValue(xmldef::recordNum), "7");
  EXPECT_EQ(UpdateStates(), (std::vector<std::string>{"blocked 0"}));
  EXPECT_TRUE(device.locked) << "a blocked run must not release another run's lock";
}

TEST_F(RunLifecycle, ProgressIsDoneTimesHundredOverTotal) {
  CountingTest test(&device);
  // A total of 0 counts as done, which also avoids the division. Nothing is clamped above the
  // total: 3 * 100 / 2 gives 150. 1 * 100 / 3 is cut to 33. For 50000000 the product is
  // 5000000000, beyond the 4294967295 an unsigned 32-bit value holds.
  const std::pair<std::pair<unsigned, unsigned>, const char*> cases[] = {
      {{5, 0}, "100"},
      {{3, 2}, "150"},
      {{1, 3}, "33"},
      {{0, 7}, "0"},
      {{50000000, 100000000}, "50"},  // done * 100 outgrows 32 bits
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, "100"}};
  for (const auto& [progress, expected] : cases) {
    EventRecorder::Instance().Clear();
    test.SetProgress(progress.first, progress.second);
    const std::vector<XmlObject> updates =
        EventRecorder::Instance().EventsNamed(xmldef::diagUpdate);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].GetAttributeValue(xmldef::percentComplete), expected);
  }
}

// Fails every try; the first asks for cancellation as a cancel between two tries would.
class CancelledAfterFirstTryTest : public CountingTest {
 public:
  using CountingTest::CountingTest;
  bool DoRun(XmlObject const& command) override {
    CountingTest::DoRun(command);
    // Set after the try has been counted, so the request is pending when the loop decides about
    // the next one.
    cancelRequested = true;
    return false;
  }
};

TEST_F(RunLifecycle, CancelBetweenTwoFailingTriesEndsTheRetries) {
  CancelledAfterFirstTryTest test(&device, 1000);
  const XmlObject result = Run(test, "retries='5'");
  EXPECT_EQ(test.tries, 1);
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "canceled");
}

// Records the thread's affinity when each try begins, then pins the thread and fails.
class PinningTest : public CountingTest {
 public:
  using CountingTest::CountingTest;
  bool DoRun(XmlObject const& command) override {
    CountingTest::DoRun(command);
    masksAtStart.push_back(dvmGetTaskAffinity());
    dvmSetTaskAffinity(0x2);
    return false;
  }
  std::vector<std::uint32_t> masksAtStart;
};

TEST_F(RunLifecycle, EveryTryEndsWithTheThreadFreeOnAllProcessors) {
  const PlatformScope platform =
      PlatformScope::FromText(PlatformText("", "<affinity mask='0xF'/>"));
  PinningTest test(&device, 1000);
  Run(test, "retries='2'");
  // Tries 2 and 3 start on 0xF although the try before had pinned the thread to 0x2. The check
  // below shows the same after the last try.
  EXPECT_EQ(test.masksAtStart, (std::vector<std::uint32_t>{0xF, 0xF, 0xF}));
  EXPECT_EQ(dvmGetTaskAffinity(), 0xFu);
}

TEST_F(RunLifecycle, TestWithoutDeviceRaisesBeforeAnyStateChange) {
  CountingTest test(nullptr);
  XmlObject command = Command();
  EXPECT_THROW(test.Run(command), QvsError);
  EXPECT_EQ(test.currentState, "");
  EXPECT_TRUE(EventRecorder::Instance().Events().empty());
}

TEST_F(RunLifecycle, CancelFromASecondThreadEndsTheRunCanceledWithoutAnEvent) {
  auto* test = new BlockingTest(&device);
  // CancelTest goes through the device, which looks for the test named in the command, so the test
  // has to be added first.
  device.AddTest(test);
  std::string reply;
  std::thread runner([&] {
    XmlObject command = Command("retries='5'");
    reply = test->Run(command);
  });
  while (!test->started) std::this_thread::yield();
  device.CancelTest(XmlObject("<cancelTest device='PHYSICALCPU0' test='blocking'/>"));
  runner.join();
  const XmlObject result(reply);
  EXPECT_EQ(result.GetAttributeValue(xmldef::currentState), "canceled");
  // The one event is from the start; the canceled state reaches the caller in the reply alone.
  EXPECT_EQ(UpdateStates(), (std::vector<std::string>{"running 0"}));
  EXPECT_FALSE(device.locked);
}

TEST_F(RunLifecycle, TwoConcurrentRunsOnOneDeviceNeverBothStart) {
  BlockingTest first(&device);
  CountingTest second(&device, 0);
  std::string firstReply;
  std::thread runner([&] {
    XmlObject command = Command();
    firstReply = first.Run(command);
  });
  while (!first.started) std::this_thread::yield();
  // The first run has started and holds the lock, so this result does not depend on timing.
  const XmlObject blocked = Run(second);
  first.release = true;
  runner.join();
  EXPECT_EQ(blocked.GetAttributeValue(xmldef::currentState), "blocked");
  EXPECT_EQ(second.tries, 0);
  EXPECT_EQ(XmlObject(firstReply).GetAttributeValue(xmldef::currentState), "passed");
}

TEST_F(RunLifecycle, ASecondRunOfTheRunningTestIsBlockedAndLeavesTheFirstAlone) {
  BlockingTest test(&device);
  std::string firstReply;
  std::thread runner([&] {
    XmlObject command = Command("loop='3' recordNum='4'");
    firstReply = test.Run(command);
  });
  while (!test.started) std::this_thread::yield();
  const XmlObject second = Run(test, "loop='7' recordNum='8'");
  EXPECT_EQ(second.GetAttributeValue(xmldef::currentState), "blocked");
  // A blocked run has to leave the members alone, because the first run still uses them: taking
  // over loop 7 here would put a wrong number in the first run's result.
  EXPECT_EQ(test.loop, 3);
  EXPECT_TRUE(device.locked);
  test.release = true;
  runner.join();
  // The first run's state, output and error as it finds them when it goes on.
  EXPECT_EQ(test.stateOnRelease, "running");
  EXPECT_EQ(test.outputOnRelease, "waiting");
  EXPECT_EQ(test.errorOnRelease, XmlObject().GetXmlString());
  XmlObject first(firstReply);
  EXPECT_EQ(first.GetAttributeValue(xmldef::currentState), "passed");
  EXPECT_EQ(first.GetAttributeValue(xmldef::loop), "3");
  EXPECT_EQ(ErrorOf(first), nullptr);
  const std::vector<XmlObject*> output = first.FindObjects(xmldef::output);
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output.front()->content, "waiting");
  EXPECT_EQ(UpdateStates(), (std::vector<std::string>{"running 0", "passed 100"}))
      << "no event of the second run";
}

TEST_F(RunLifecycle, UpdateEventsCarryTheTestIdentity) {
  CountingTest test(&device, 0);
  // No run has taken place, so the state is empty and the numbers are 0. Setting the caption is
  // enough to send an event, and the vector comparison below covers attribute order too.
  test.SetOperationCaption("Measuring");
  const std::vector<XmlObject> updates = EventRecorder::Instance().EventsNamed(xmldef::diagUpdate);
  ASSERT_EQ(updates.size(), 1u);
  const std::vector<XmlObject::Attribute> expected = {{xmldef::device, "PHYSICALCPU0"},
                                                      {xmldef::test, "counting"},
                                                      {xmldef::percentComplete, "0"},
                                                      {xmldef::currentState, ""},
                                                      {xmldef::loop, "0"},
                                                      {xmldef::recordNum, "0"},
                                                      {xmldef::OperationCaption, "Measuring"}};
  EXPECT_EQ(updates[0].GetAttributes(), expected);
}

TEST_F(RunLifecycle, NoCallbackMakesTheRunRaiseToItsCaller) {
  scope.component.eventCallback = nullptr;
  CountingTest test(&device, 0);
  XmlObject command = Command();
  // Without a callback no event can be sent, so the error goes to the caller instead of into a
  // failed result. The lock must be free afterwards, or later runs on this device would be
  // blocked.
  EXPECT_THROW(test.Run(command), QvsError);
  EXPECT_FALSE(device.locked);
}

}  // namespace
