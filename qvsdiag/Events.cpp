#include "Events.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Xml.h"

namespace qvsdiag {

namespace {

std::atomic<bool> verbose{false};
std::atomic<bool> runInProgress{false};

// Guards stderr and whether a progress line is open on the terminal.
std::mutex outputMutex;
bool progressLineOpen = false;

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void CloseProgressLine() {
  if (!progressLineOpen) return;
  std::fputs("\r\033[K", stderr);
  progressLineOpen = false;
}

void WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputMutex);
  CloseProgressLine();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ShowLogEntry(pugi::xml_node event) {
  if (!verbose) return;
  const std::string description = event.attribute(xml::description).value();
  WriteLine(std::string("log: ") + event.attribute(xml::caption).value() +
            (description.empty() ? "" : ": " + description));
}

std::string ProgressText(pugi::xml_node update) {
  std::string text = std::string(update.attribute(xml::device).value()) + " " +
                     update.attribute(xml::test).value() + ": " +
                     update.attribute(xml::percentComplete).value() + "% " +
                     update.attribute(xml::currentState).value();
  const std::string caption = update.attribute(xml::OperationCaption).value();
  return caption.empty() ? text : text + " - " + caption;
}

void ShowProgress(pugi::xml_node update) {
  const bool terminal = StderrIsTerminal();
  if (verbose && !terminal) {
    WriteLine("progress: " + ProgressText(update));
    return;
  }
  if (!verbose && !(runInProgress && terminal)) return;
  std::lock_guard<std::mutex> lock(outputMutex);
  std::fprintf(stderr, "\r\033[K%s", ProgressText(update).c_str());
  std::fflush(stderr);
  progressLineOpen = true;
}

std::optional<std::string> fixedAnswer;
std::function<void(const std::string&, const std::string&)> cannotAnswer;

std::vector<std::string> OptionCaptions(pugi::xml_node prompt) {
  std::vector<std::string> captions;
  for (pugi::xml_node option : prompt.children(xml::option)) {
    captions.push_back(option.attribute(xml::caption).value());
  }
  return captions;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The position of the option the user typed (its number or its text), or nothing.
std::optional<std::string> ChosenOption(const std::string& typed,
                                        const std::vector<std::string>& captions) {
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

void ConfigureEvents(bool isVerbose) { verbose = isVerbose; }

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

ProgressScope::ProgressScope() { runInProgress = true; }

ProgressScope::~ProgressScope() {
  runInProgress = false;
  std::lock_guard<std::mutex> lock(outputMutex);
  CloseProgressLine();
}

}  // namespace qvsdiag
