#include "Events.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <pugixml.hpp>
#include <string>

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

// This host cannot ask the user; the test gets an empty answer, and the user should know.
void ShowPrompt(pugi::xml_node prompt) {
  WriteLine(std::string("prompt left unanswered: ") + prompt.text().get());
}

void ShowEvent(const char* text) {
  pugi::xml_document document;
  if (!document.load_string(text)) {
    if (verbose) WriteLine(std::string("event (not XML): ") + text);
    return;
  }
  const pugi::xml_node event = document.document_element();
  const std::string name = event.name();
  if (name == xml::diagEvent) return ShowLogEntry(event);
  if (name == xml::diagUpdate) return ShowProgress(event);
  if (name == xml::diagPrompt) return ShowPrompt(event);
  if (verbose) WriteLine(std::string("event: ") + text);
}

}  // namespace

void ConfigureEvents(bool isVerbose) { verbose = isVerbose; }

void ShowMessage(const std::string& line) { WriteLine(line); }

char* OnComponentEvent(const char* xml) noexcept {
  try {
    if (xml) ShowEvent(xml);
  } catch (const std::exception&) {
    // Showing an event must never break the component's run; the event is lost.
  }
  return nullptr;
}

ProgressScope::ProgressScope() { runInProgress = true; }

ProgressScope::~ProgressScope() {
  runInProgress = false;
  std::lock_guard<std::mutex> lock(outputMutex);
  CloseProgressLine();
}

}  // namespace qvsdiag
