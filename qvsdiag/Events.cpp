/*
 * Turns the XML text of component events into stderr output and prompt replies. OnComponentEvent
 * parses an event and branches on its root element: a prompt yields a reply, log entries and
 * updates are displayed, and other events are printed when verbose. Writing to stderr happens
 * under one lock, and the progress line is cleared before other text goes out. ProgressScope opens
 * that line, its ticker thread refreshes it and updates change its state. ConfigureEvents and
 * ConfigurePrompts set the globals these steps read.
 */
#include "Events.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Text.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

// Atomic because the component's threads read these flags without taking outputMutex.
std::atomic<bool> verbose{false};
std::atomic<bool> quiet{false};
std::atomic<bool> runInProgress{false};

// Guards stderr and the progress line on the terminal.
std::mutex outputMutex;
bool progressLineOpen = false;
std::size_t progressWidth = 0;  // of the line shown, for terminals that cannot erase a line
std::string progressHead;       // "PHYSICALCPU0 speedTest (3 of 8)"
std::string progressState;      // the last update: "40% running - half way"
std::chrono::steady_clock::time_point progressStart;
std::optional<double> progressExpected;  // seconds

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// A terminal that cannot erase to the end of the line gets blanks over the old text instead.
bool CanEraseLine() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string(term) != "dumb";
}

void EraseProgressLine() {
  if (CanEraseLine()) {
    std::fputs("\r\033[K", stderr);
  } else {
    std::fprintf(stderr, "\r%s\r", std::string(progressWidth, ' ').c_str());
  }
  progressWidth = 0;
}

// The caller holds outputMutex. Other text bound for stderr needs this call first, or it would
// land on the same row as the progress text.
void CloseProgressLine() {
  if (!progressLineOpen) return;
  EraseProgressLine();
  progressLineOpen = false;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// With the outputMutex held.
void DrawProgressLine() {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - progressStart;
  const std::string line =
      progressHead + ": " + (progressState.empty() ? _("starting") : progressState) + ", " +
      Seconds(elapsed.count()) +
      (progressExpected ? " " + std::string(_("of about")) + " " + Seconds(*progressExpected) : "");
  EraseProgressLine();
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // Set after the erase, which needs the old width and then zeroes it.
  progressWidth = line.size();
  progressLineOpen = true;
}

bool ShowsProgressLine() { return runInProgress && !quiet && StderrIsTerminal(); }

void WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputMutex);
  CloseProgressLine();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ShowLogEntry(pugi::xml_node event) {
  if (!verbose || quiet) return;
  const std::string description = event.attribute(xml::description).value();
  WriteLine(std::string("log: ") + event.attribute(xml::caption).value() +
            (description.empty() ? "" : ": " + description));
}

// "40% running - half way".
std::string UpdateState(pugi::xml_node update) {
  const std::string text = std::string(update.attribute(xml::percentComplete).value()) + "% " +
                           VerdictText(update.attribute(xml::currentState).value());
  const std::string caption = update.attribute(xml::OperationCaption).value();
  return caption.empty() ? text : text + " - " + caption;
}

// An update goes one of three ways: nowhere when quiet, onto a line of its own when verbose and
// stderr is no terminal, otherwise into the progress line if one may be shown.
void ShowProgress(pugi::xml_node update) {
  if (quiet) return;
  if (verbose && !StderrIsTerminal()) {
    WriteLine(std::string("progress: ") + update.attribute(xml::device).value() + " " +
              update.attribute(xml::test).value() + ": " + UpdateState(update));
    return;
  }
  if (!ShowsProgressLine()) return;
  std::lock_guard<std::mutex> lock(outputMutex);
  progressState = UpdateState(update);
  DrawProgressLine();
}

// No lock guards these two, so ConfigurePrompts has to finish before the component can raise a
// prompt.
std::optional<std::string> fixedAnswer;
std::function<void(const std::string&, const std::string&)> cannotAnswer;

std::vector<std::string> OptionCaptions(pugi::xml_node prompt) {
  std::vector<std::string> captions;
  for (pugi::xml_node option : prompt.children(xml::option)) {
    captions.push_back(option.attribute(xml::caption).value());
  }
  return captions;
}

// The sizes are compared first because this form of std::equal would read past a shorter b. The
// casts keep tolower from getting a negative char, which is undefined.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The position of the option the user typed (its number or its text), or nothing.
std::optional<std::string> ChosenOption(const std::string& typed,
                                        const std::vector<std::string>& captions) {
  // With the captions Yes and No, typing "no" or "1" gives "1", while "01" and an empty line match
  // nothing.
  for (std::size_t i = 0; i < captions.size(); ++i) {
    if (typed == std::to_string(i) || (!typed.empty() && SameIgnoringCase(typed, captions[i]))) {
      return std::to_string(i);
    }
  }
  return std::nullopt;
}

// Asks on the terminal until the user gives a usable answer; nothing at the end of the input.
std::optional<std::string> AskOnTerminal(pugi::xml_node prompt) {
  const std::vector<std::string> captions = OptionCaptions(prompt);
  // The lock stays held while the user types, so neither the ticker nor another thread writes over
  // the question. The mutex is not recursive, so the lines below must not call WriteLine.
  std::lock_guard<std::mutex> lock(outputMutex);
  CloseProgressLine();
  std::fprintf(stderr, "prompt: %s\n", prompt.text().get());
  for (std::size_t i = 0; i < captions.size(); ++i) {
    std::fprintf(stderr, "  %zu) %s\n", i, captions[i].c_str());
  }
  for (;;) {
    std::fputs(captions.empty() ? "answer: " : "answer (number or text): ", stderr);
    std::fflush(stderr);
    std::string typed;
    if (!std::getline(std::cin, typed)) return std::nullopt;
    // Without options the line is taken as typed, even when empty. Past this point captions has an
    // entry, so size() - 1 below cannot wrap around.
    if (captions.empty()) return typed;
    if (std::optional<std::string> chosen = ChosenOption(typed, captions)) return chosen;
    std::fprintf(stderr, "please type a number from 0 to %zu or an option's text\n",
                 captions.size() - 1);
  }
}

char* ReplyWithValue(const std::string& value) {
  const std::string reply = ElementText("reply", {{xml::value, value}});
  char* text = new char[reply.size() + 1];
  std::copy(reply.begin(), reply.end(), text);
  text[reply.size()] = '\0';
  return text;
}

// Tries the fixed answer, then the terminal, then gives up with null. The fixed answer is sent
// unchanged, and the question is echoed with it even when quiet. End of input on the terminal
// falls through to giving up.
char* AnswerPrompt(pugi::xml_node prompt) {
  if (fixedAnswer) {
    WriteLine(std::string("prompt: ") + prompt.text().get() + " -> " + *fixedAnswer);
    return ReplyWithValue(*fixedAnswer);
  }
  if (isatty(STDIN_FILENO) == 1) {
    if (std::optional<std::string> answer = AskOnTerminal(prompt)) return ReplyWithValue(*answer);
  }
  WriteLine(std::string("qvsdiag: the prompt '") + prompt.text().get() +
            "' cannot be answered without a terminal or --answer; canceling the test");
  if (cannotAnswer) {
    cannotAnswer(prompt.attribute(xml::device).value(), prompt.attribute(xml::test).value());
  }
  return nullptr;
}

char* HandleEvent(const char* text) {
  pugi::xml_document document;
  if (!document.load_string(text)) {
    if (verbose) WriteLine(std::string("event (not XML): ") + text);
    return nullptr;
  }
  // The nodes passed on below refer into document, which has to outlive these calls.
  const pugi::xml_node event = document.document_element();
  const std::string name = event.name();
  if (name == xml::diagPrompt) return AnswerPrompt(event);
  if (name == xml::diagEvent) {
    ShowLogEntry(event);
  } else if (name == xml::diagUpdate) {
    ShowProgress(event);
  } else if (verbose) {
    WriteLine(std::string("event: ") + text);
  }
  return nullptr;
}

}  // namespace

void ConfigureEvents(bool isVerbose, bool isQuiet) {
  verbose = isVerbose;
  quiet = isQuiet;
}

void ShowMessage(const std::string& line) { WriteLine(line); }

void ConfigurePrompts(std::optional<std::string> answer,
                      std::function<void(const std::string&, const std::string&)> onUnanswerable) {
  fixedAnswer = std::move(answer);
  cannotAnswer = std::move(onUnanswerable);
}

char* OnComponentEvent(const char* xml) noexcept {
  try {
    return xml ? HandleEvent(xml) : nullptr;
  } catch (const std::exception&) {
    // Handling an event must never break the component's run; the event is lost.
    return nullptr;
  }
}

// The progress globals describe a single run, so scopes must not overlap. When no line can be
// shown no ticker starts, which is why the destructor tests joinable.
ProgressScope::ProgressScope(const std::string& device, const std::string& test,
                             const std::string& position, std::optional<double> expected) {
  // Must come before the check below, which reads this flag.
  runInProgress = true;
  if (!ShowsProgressLine()) return;
  {
    std::lock_guard<std::mutex> lock(outputMutex);
    progressHead = device + " " + test + (position.empty() ? "" : " (" + position + ")");
    progressState.clear();
    progressStart = std::chrono::steady_clock::now();
    progressExpected = expected;
    DrawProgressLine();
  }
  // The elapsed time moves on although a test may report nothing for seconds.
  ticker_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(outputMutex);
    // wait_for releases outputMutex while it waits, so others can write between ticks. A line that
    // WriteLine closed stays closed here and returns with the next update.
    while (!stopped_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; })) {
      if (progressLineOpen) DrawProgressLine();
    }
  });
}

ProgressScope::~ProgressScope() {
  runInProgress = false;
  {
    std::lock_guard<std::mutex> lock(outputMutex);
    stop_ = true;
    CloseProgressLine();
    stopped_.notify_all();
  }
  // Joined after the lock is released: the ticker needs that lock to wake and see stop_, so
  // joining inside the block would deadlock. It has to end here because it uses this object's
  // members.
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace qvsdiag
