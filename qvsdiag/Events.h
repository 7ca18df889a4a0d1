// The event callback: the component's log entries, test progress and prompts, shown on stderr.
// The component may call it from any of its threads.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qvsdiag {

// Log entries and every progress update are shown only when verbose.
void ConfigureEvents(bool verbose);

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

// While one exists, progress updates are shown when stderr is a terminal (rewriting one line);
// the line is cleared when it ends.
class ProgressScope {
 public:
  ProgressScope();
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};

}  // namespace qvsdiag
