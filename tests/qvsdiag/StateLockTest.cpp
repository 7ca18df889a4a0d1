// Two qvsdiag processes on one state file, against the test-only component library: each reads
// the state at its start and saves it at its end, so without the lock the later save drops what
// the other recorded. The second waits, saying which process holds the file, or gives up with
// status 2 after --wait-lock seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

TEST(StateLock, TwoQvsdiagsOnOneStateFileKeepBothResults) {
  Sandbox sandbox;
  const fs::path state = sandbox.Root() / "state.bin";
  const auto withState = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--state", state.string()});
    return WithDoubles(arguments);
  };
  ASSERT_EQ(RunQvsdiag(sandbox, withState({"id"})).exitStatus, 0);
  ASSERT_FALSE(Contains(ReadFile(state), "passed"));
  ASSERT_FALSE(Contains(ReadFile(state), "canceled"));

  Child first(sandbox, withState({"--verbose", "run", "FAKE", "blocking"}));
  ASSERT_TRUE(first.WaitForStderr("progress: FAKE blocking", 30));

  const Outcome impatient =
      RunQvsdiag(sandbox, withState({"--wait-lock", "0", "run", "FAKE", "passing"}));
  EXPECT_EQ(impatient.exitStatus, 2) << impatient.err;
  EXPECT_TRUE(Contains(impatient.err, "is still in use by process ")) << impatient.err;
  EXPECT_TRUE(Contains(impatient.err, "(see --wait-lock)")) << impatient.err;

  Child second(sandbox, withState({"run", "FAKE", "passing"}));
  EXPECT_TRUE(second.WaitForStderr("qvsdiag: waiting up to 60 s for process ", 30));
  first.Signal(SIGINT);
  const Outcome canceled = first.Wait();
  const Outcome passed = second.Wait();
  EXPECT_TRUE(Contains(canceled.out, "FAKE blocking: canceled")) << canceled.out << canceled.err;
  EXPECT_TRUE(Contains(passed.out, "FAKE passing: passed")) << passed.out << passed.err;
  const std::string saved = ReadFile(state);
  EXPECT_TRUE(Contains(saved, "canceled")) << "the first run's result was lost";
  EXPECT_TRUE(Contains(saved, "passed")) << "the second run's result was lost";
}

// A burn-in saves the state between passes by starting the component again; the lock stays held
// across those saves, until the last one.
TEST(StateLock, ABurnInHoldsTheStateFileAcrossItsPasses) {
  Sandbox sandbox;
  const fs::path state = sandbox.Root() / "state.bin";
  const std::vector<std::string> withState = WithDoubles({"--state", state.string()});
  const auto with = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), withState.begin(), withState.end());
    return arguments;
  };
  ASSERT_EQ(RunQvsdiag(sandbox, with({"id"})).exitStatus, 0);
  Child burnIn(sandbox, with({"--duration", "60s", "run", "FAKE", "passing"}));
  ASSERT_TRUE(burnIn.WaitForStderr("qvsdiag: pass 3,", 30));
  const Outcome impatient = RunQvsdiag(sandbox, with({"--wait-lock", "0", "id"}));
  EXPECT_EQ(impatient.exitStatus, 2) << impatient.err;
  EXPECT_TRUE(Contains(impatient.err, "is still in use by process ")) << impatient.err;
  burnIn.Signal(SIGTERM);
  const Outcome ended = burnIn.Wait();
  EXPECT_TRUE(Contains(ended.out, "(ended by a signal)")) << ended.out << ended.err;
  EXPECT_EQ(RunQvsdiag(sandbox, with({"--wait-lock", "0", "id"})).exitStatus, 0);
}

}  // namespace
}  // namespace qvsdiag_test
