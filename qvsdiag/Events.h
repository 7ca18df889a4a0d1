// The event callback: the component's log entries, test progress and prompts, shown on stderr.
// The component may call it from any of its threads.
#pragma once

#include <string>

namespace qvsdiag {

// Log entries and every progress update are shown only when verbose.
void ConfigureEvents(bool verbose);

// One line of qvsdiag's own on stderr, which may come from any thread.
void ShowMessage(const std::string& line);

// The callback handed to SetCallback. Its reply would be released by the component with
// delete[]; it answers nothing (prompts included) and so returns null.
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
