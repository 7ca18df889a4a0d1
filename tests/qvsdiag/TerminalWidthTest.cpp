// qvsdiag on an 80-column terminal, as a person sees it: a tmux session of 80 columns shows the
// help, run's help, id and a quick run-all with its summary, and no line of it wraps (tmux joins a
// wrapped line back when the pane is captured with -J, so a joined line is one that wrapped).
// Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "Program.h"

namespace qvsdiag_test {
namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::size_t Columns(const std::string& line) {
  std::size_t columns = 0;
  for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

TEST(Terminal, EightyColumnsShowHelpIdAndRunAllWithoutAWrappedLine) {
  SKIP_WITHOUT_PSEUDO_TERMINALS();
  if (std::system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  Sandbox sandbox;
  const std::string socket = (sandbox.Root() / "tmux.socket").string();
  const std::string tmux = "tmux -S " + Quoted(socket);
  const std::string qvsdiag =
      "env HOME=" + Quoted((sandbox.Root() / "home").string()) +
      " TERM=xterm QVS_PLATFORM=" + Quoted(sandbox.environment["QVS_PLATFORM"]) + " " +
      Quoted(std::string(QVS_BIN_DIR) + "/qvsdiag");
  const std::string script = qvsdiag + " --help; " + qvsdiag + " run --help; " + qvsdiag + " id; " +
                             qvsdiag + " run-all --quick retries=0; echo QVS-DONE; sleep 120";
  ASSERT_EQ(
      std::system((tmux + " -f /dev/null new-session -d -x 80 -y 40 " + Quoted(script)).c_str()),
      0);
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screen = Output(tmux + " capture-pane -p -J -S - 2>/dev/null");
  } while (!Contains(screen, "\nQVS-DONE") && std::chrono::steady_clock::now() < deadline);
  std::system((tmux + " kill-server > /dev/null 2>&1").c_str());
  ASSERT_TRUE(Contains(screen, "\nQVS-DONE")) << screen;
  for (const char* shown :
       {"usage: qvsdiag [OPTION ...] COMMAND", "usage: qvsdiag [OPTION ...] run ", "PHYSICALCPU1",
        "\nsummary:\n", " tests: "}) {
    EXPECT_TRUE(Contains(screen, shown)) << shown << "\n" << screen;
  }
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(Columns(line), 80u) << "wrapped: " << line;
  }
}

}  // namespace
}  // namespace qvsdiag_test
