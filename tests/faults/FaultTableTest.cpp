// Fault injection over every host operation that identification and each processor test use. The
// component (libvelmo.so, loaded as a host loads it) runs on a scripted platform wrapped so that
// one kind of host operation fails: each of its calls in turn, and then every call. Every run must
// end in a failure the component names (an identification reply or an error element; a test
// result passed, failed with a named error, or cancelled), never an internal error, a result
// without its error or a crash, and a clean run afterwards must answer as before, so nothing of
// the failed run stays behind. A clean run also counts the calls of each kind: a run that makes
// calls its row does not list fails the table, and so does a test of the catalogue without a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "FaultPlatform.h"
#include "hostapi/XmlObject.h"
#include "tests/e2e/ComponentLibrary.h"

namespace {

using faults::Operation;

// One row per test the component offers, and one for identification: the host operations its run
// makes, run attributes that keep the run short and the platform file (in tests/faults/) of a
// machine the test runs on. A new test adds its one line here.
struct Row {
  Row(const char* name, std::initializer_list<std::vector<Operation>> groups,
      const char* runAttributes = "", const char* platformFile = "platform.xml")
      : test(name), attributes(runAttributes), platform(platformFile) {
    for (const auto& group : groups)
      operations.insert(operations.end(), group.begin(), group.end());
  }
  const char* test;
  std::vector<Operation> operations;
  const char* attributes;
  const char* platform;
};

// What pinning a test to its processor asks of the host, and giving the thread back afterwards.
const std::vector<Operation> kPinning = {Operation::affinityRead, Operation::affinitySet,
                                         Operation::availMask, Operation::currentCpu};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"id", {{Operation::smbios, Operation::affinityRead, Operation::availMask}}},
      {"mmxRegisterTest", {kPinning}},
      {"cacheTest", {kPinning}},
      {"speedTest", {kPinning}},
      {"realTimeClockTest", {kPinning, {Operation::cmosRead}}},
      {"refreshTimerTest", {kPinning, {Operation::portRead}}},
      {"stressTest", {kPinning}, "repetitions='1'"},
      {"powerStateTest", {kPinning}},
      {"mcaTest", {kPinning, {Operation::msrRead, Operation::msrWrite}}},
      {"proctemperatureTest", {kPinning, {Operation::sensorLookup, Operation::sensorRead}}},
      {"splitPowerPlaneTest",
       {kPinning, {Operation::msrRead, Operation::pciRead}},
       "",
       "platform-amd.xml"},
  };
  return rows;
}

// What a failing dvmGetSmbiosInfo answers: nothing, no structures, broken XML, hostile values,
// and more populated sockets than the affinity mask has processors.
std::vector<std::string> SmbiosFailures() {
  const std::string populated =
      "<structure type='4'><property name='socketPopulated' value='true'/></structure>";
  std::string manySockets = "<smbios>";
  for (int socket = 0; socket < 40; ++socket) manySockets += populated;
  manySockets += "</smbios>";
  return {"",
          "<smbios/>",
          "<smbios><structure type='4'",
          "not XML at all",
          "<smbios><structure type='4'><property name='socketPopulated' value='true'/>"
          "<property name='currentSpeed' value='99999999999'/>"
          "<property name='cpuCoreCount' value='-1'/><property name='cpuCoreEnabled' "
          "value='65536'/><property name='l1cache' value='0x0700'/></structure>"
          "<structure type='7' handle='0x0700'/><structure type='199'><property "
          "name='NumberOfPatches' value='zz'/></structure></smbios>",
          manySockets};
}

// Failing each call of a kind in turn stops after this many; "every call" covers the rest.
constexpr unsigned int kCallsFailedInTurn = 6;

constexpr const char* kInternalError = "Quorvel Diagnostics internal error";
// What a test that fails by returning false gets: it names the failure in its output instead.
constexpr const char* kFailureInOutput = "Missing Error Description";

Component component;
faults::FaultPlatform* platform = nullptr;
std::atomic<int> eventsNotXml{0};
int casesRun = 0;

char* CheckingCallback(const char* eventXml) {
  try {
    XmlObject{std::string(eventXml)};
  } catch (...) {
    ++eventsNotXml;
  }
  return nullptr;
}

void CollectTests(const XmlObject& element, std::set<std::string>& names) {
  if (element.name == "test") names.insert(element.GetAttributeValue("name", ""));
  for (const XmlObject& child : element.GetChildren()) CollectTests(child, names);
}

std::string ErrorKey(const XmlObject& reply) {
  if (reply.name == "error") return reply.GetAttributeValue("key", "");
  for (const XmlObject& child : reply.GetChildren()) {
    if (child.name == "error") return child.GetAttributeValue("key", "");
  }
  return "";
}

// The outcome of a run reduced to what must hold and what must come back after a fault.
struct Outcome {
  std::string element;
  std::string state;
  std::string errorKey;
  std::string devices;  // identification: the device names in order
  std::string output;   // a test's output

  bool operator==(const Outcome& other) const {
    return element == other.element && state == other.state && errorKey == other.errorKey &&
           devices == other.devices;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "<" << outcome.element << "> state '" << outcome.state << "' error '"
             << outcome.errorKey << "' devices '" << outcome.devices << "' output '"
             << outcome.output << "'";
}

Outcome OutcomeOf(const std::string& replyText) {
  const XmlObject reply(replyText);
  Outcome outcome{reply.name, reply.GetAttributeValue("currentState", ""), ErrorKey(reply), "", ""};
  for (const XmlObject& child : reply.GetChildren()) {
    if (child.name == "device") outcome.devices += child.GetAttributeValue("name", "") + " ";
    if (child.name == "output") outcome.output = child.content;
  }
  return outcome;
}

class FaultTable : public testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    platform = &faults::InstallFaultPlatform(std::string(QVS_FAULTS_DIR) + "/platform.xml");
    component.Load("libvelmo.so");
  }

  void SetUp() override {
    platform->Disarm();
    component.Initialize("<init/>");
    component.SetCallback(&CheckingCallback);
    component.FreeLastSetCallbackResult();
    eventsNotXml = 0;
    casesRun = 0;
  }

  void TearDown() override {
    platform->Disarm();
    component.Uninitialize(nullptr);
    EXPECT_EQ(eventsNotXml, 0) << "events that are not XML";
  }

  // One run of the row's command with the platform as armed; identification first, clean, for a
  // test, so that the fault lands in the test's own run.
  static Outcome Run(const Row& row, Operation operation, unsigned int call, bool persistent) {
    platform->Disarm();
    platform->Restart(row.platform);
    std::string command = "<id/>";
    if (std::string(row.test) != "id") {
      component.Send("<id/>");
      command = std::string("<runTest device='PHYSICALCPU0' test='") + row.test + "' retries='0' " +
                row.attributes + "/>";
    }
    platform->Disarm();
    if (call != 0) platform->Arm(operation, call, persistent);
    return OutcomeOf(component.Send(command));
  }

  static void ExpectNamedFailure(const Row& row, const Outcome& outcome) {
    EXPECT_NE(outcome.errorKey, kInternalError) << outcome;
    if (std::string(row.test) == "id") {
      EXPECT_TRUE(outcome.element == "idResult" || outcome.element == "error") << outcome;
      if (outcome.element == "error") {
        EXPECT_FALSE(outcome.errorKey.empty()) << outcome;
      }
      return;
    }
    ASSERT_EQ(outcome.element, "testResult") << outcome;
    const std::set<std::string> ends = {"passed", "failed", "canceled"};
    EXPECT_TRUE(ends.count(outcome.state)) << outcome;
    if (outcome.state == "failed") {
      EXPECT_FALSE(outcome.errorKey.empty()) << outcome;
      if (outcome.errorKey == kFailureInOutput) {
        EXPECT_NE(outcome.output.find_first_not_of(" \n"), std::string::npos)
            << "a failure named nowhere: " << outcome;
      }
    }
  }

  // Fails `operation` at `call` (0: every call) and checks the outcome.
  static void Fail(const Row& row, Operation operation, unsigned int call) {
    const bool everyCall = call == 0;
    SCOPED_TRACE(std::string(row.test) + ": " + faults::NameOf(operation) + " fails " +
                 (everyCall ? std::string("on every call") : "on call " + std::to_string(call)));
    ExpectNamedFailure(row, Run(row, operation, everyCall ? 1 : call, everyCall));
    ++casesRun;
  }
};

TEST_P(FaultTable, EveryHostOperationFailingInTurnEndsInANamedFailure) {
  const Row& row = GetParam();
  const Outcome clean = Run(row, Operation::msrRead, 0, false);
  ExpectNamedFailure(row, clean);
  std::vector<unsigned int> cleanCalls;
  for (std::size_t kind = 0; kind < faults::kOperationCount; ++kind) {
    cleanCalls.push_back(platform->Calls(static_cast<Operation>(kind)));
  }
  for (std::size_t kind = 0; kind < faults::kOperationCount; ++kind) {
    const auto operation = static_cast<Operation>(kind);
    const bool listed =
        std::find(row.operations.begin(), row.operations.end(), operation) != row.operations.end();
    if (!listed) {
      EXPECT_EQ(cleanCalls[kind], 0u)
          << row.test << " makes " << faults::NameOf(operation) << " calls: list it in its row";
      continue;
    }
    if (cleanCalls[kind] == 0) {
      std::cout << row.test << ": " << faults::NameOf(operation)
                << " not reached on this machine\n";
      continue;
    }
    const std::vector<std::string> answers =
        operation == Operation::smbios ? SmbiosFailures() : std::vector<std::string>{""};
    for (const std::string& answer : answers) {
      platform->SetSmbiosFailure(answer);
      SCOPED_TRACE("SMBIOS answer '" + answer.substr(0, 60) + "'");
      const unsigned int inTurn = std::min(cleanCalls[kind], kCallsFailedInTurn);
      for (unsigned int call = 1; call <= inTurn; ++call) Fail(row, operation, call);
      Fail(row, operation, 0);
    }
    EXPECT_EQ(Run(row, operation, 0, false), clean)
        << "a clean run after " << faults::NameOf(operation) << " failed differs";
  }
  std::cout << row.test << ": " << casesRun << " fault cases\n";
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& row) {
                           return std::string(row.param.test);
                         });

TEST(FaultTableRows, EveryTestOfTheCatalogueHasARow) {
  component.Load("libvelmo.so");
  component.Initialize("<init/>");
  component.SetCallback(&CheckingCallback);
  component.FreeLastSetCallbackResult();
  std::set<std::string> offered;
  CollectTests(XmlObject(component.Send("<catalog/>")), offered);
  component.Uninitialize(nullptr);
  std::set<std::string> rows;
  for (const Row& row : Rows()) rows.insert(row.test);
  for (const std::string& test : offered) {
    EXPECT_TRUE(rows.count(test)) << "the catalogue offers " << test
                                  << ": add its row to Rows() in tests/faults/FaultTableTest.cpp";
  }
}

}  // namespace
