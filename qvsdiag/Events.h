// The event callback: the component's log entries, test progress and prompts, shown on stderr.
// The component may call it from any of its threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace qvsdiag {

// Log entries and every progress update are shown only when verbose; nothing of either when quiet.
void ConfigureEvents(bool verbose, bool quiet);

// One line of qvsdiag's own on stderr, which may come from any thread.
void ShowMessage(const std::string& line);

// How prompts are answered: with `answer` when one is given, else on the terminal when standard
// input is one (the user types the number or the text of an option). Otherwise nobody can answer:
// qvsdiag says so and calls `cannotAnswer` with the prompt's device and test, which cancels the
// run, rather than letting the test go on with an answer nobody gave.
void ConfigurePrompts(std::optional<std::string> answer,
                      std::function<void(const std::string&, const std::string&)> cannotAnswer);

// The callback handed to SetCallback. It answers prompts; its reply is released by the component
// with delete[]; every other event gets null.
char* OnComponentEvent(const char* xml) noexcept;

// While one exists, the run of `test` is shown on one line of stderr when it is a terminal: the
// test, its `position` among the tests of the command ("3 of 8", may be empty), its last progress
// update and the seconds since it began (of about how many, when an earlier run knows), redrawn
// twice a second; the line is cleared when it ends. On a terminal of TERM=dumb the old text is
// overwritten with blanks instead of erased.
class ProgressScope {
 public:
  // `expected`: the seconds the test's last run took, shown as "1.5 s of about 3.0 s".
  ProgressScope(const std::string& device, const std::string& test, const std::string& position,
                std::optional<double> expected);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  std::thread ticker_;
  std::condition_variable stopped_;
  bool stop_ = false;  // guarded by the output lock
};

}  // namespace qvsdiag
