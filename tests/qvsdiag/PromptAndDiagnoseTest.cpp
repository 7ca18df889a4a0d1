// Prompts and diagnoses through qvsdiag, against the test-only component library: FAKE's test
// "prompting" asks "Is the LED on?" (Yes = 0 passes) and DIAGNOSED has a passing and a failing
// diagnosis. A prompt is answered by --answer, or typed at a terminal; with neither the test is
// canceled with a clear line instead of going on with an answer nobody gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

// A sandbox whose state file holds the doubles' devices.
struct IdentifiedSandbox : Sandbox {
  IdentifiedSandbox() { EXPECT_EQ(RunQvsdiag(*this, WithDoubles({"id"})).exitStatus, 0); }
};

TEST(Prompts, AnswerOptionOrNoWayToAnswerDecidesTheRun) {
  struct Case {
    std::vector<std::string> options;
    int exitStatus;
    const char* verdict;
    const char* stderrLine;
  };
  const Case cases[] = {
      {{"--answer", "0"}, 0, "FAKE prompting: passed", "prompt: Is the LED on? -> 0"},
      {{"--answer=1"}, 1, "FAKE prompting: failed", "prompt: Is the LED on? -> 1"},
      {{},
       1,
       "FAKE prompting: canceled",
       "qvsdiag: the prompt 'Is the LED on?' cannot be answered without a terminal or --answer; "
       "canceling the test"},
  };
  IdentifiedSandbox sandbox;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = WithDoubles(c.options);
    arguments.insert(arguments.end(), {"run", "FAKE", "prompting"});
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.verdict;
    EXPECT_TRUE(Contains(outcome.out, c.verdict)) << outcome.out;
    EXPECT_TRUE(Contains(outcome.err, c.stderrLine)) << outcome.err;
  }
}

TEST(Prompts, AreAskedAtTheTerminalUntilTheAnswerIsAnOption) {
  SKIP_WITHOUT_PSEUDO_TERMINALS();
  IdentifiedSandbox sandbox;
  Child child(sandbox, WithDoubles({"run", "FAKE", "prompting"}), true);
  child.Type("7\nyes\n");
  const Outcome outcome = child.Wait();
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_TRUE(Contains(outcome.out, "FAKE prompting: passed")) << outcome.out;
  for (const char* shown : {"prompt: Is the LED on?", "  0) Yes", "  1) No",
                            "please type a number from 0 to 1 or an option's text"}) {
    EXPECT_TRUE(Contains(outcome.err, shown)) << shown << "\n" << outcome.err;
  }
}

TEST(Diagnose, PrintsEveryFindingAndFailsWhenADiagnosisFailed) {
  IdentifiedSandbox sandbox;
  const Outcome outcome = RunQvsdiag(sandbox, WithDoubles({"diagnose", "DIAGNOSED"}));
  EXPECT_EQ(outcome.exitStatus, 1);
  for (const char* line :
       {"DIAGNOSED diagnosis: failed\n", "info: front fans checked\n", "info: rear fans checked\n",
        "error: Fan failure (fan 2)", "warning: Fan slow (1200 rpm)\n",
        "action: Replace fan 2 (replaceFan)\n"}) {
    EXPECT_TRUE(Contains(outcome.out, line)) << line << "\n" << outcome.out;
  }
  // Without a state file the devices are found by identifying first.
  const Outcome fresh = RunQvsdiag(sandbox, WithDoubles({"--no-state", "diagnose", "DIAGNOSED"}));
  EXPECT_EQ(fresh.exitStatus, 1);
  EXPECT_TRUE(Contains(fresh.out, "DIAGNOSED diagnosis: failed\n")) << fresh.out << fresh.err;
  const Outcome missing = RunQvsdiag(sandbox, WithDoubles({"diagnose", "DIAGNOSD"}));
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "qvsdiag: no device 'DIAGNOSD' on this machine; did you mean DIAGNOSED? (devices: "
            "DIAGNOSED, FAKE, LISTED)\n");
}

}  // namespace
}  // namespace qvsdiag_test
