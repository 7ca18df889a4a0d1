// Questions a running test puts to the user through the host: the prompt element sent as an event,
// whose reply carries the answer; the same question asked from a thread of its own; and the fixed
// table of the LED-identification mode.
#pragma once

#include <string>
#include <vector>

#include "runtime/Thread.h"

class Test;

class Prompt {
 public:
  virtual ~Prompt() = default;
  // Forwards to the component's event log when a component exists.
  virtual void WriteEventLog(std::string title, std::string text);
  // The component's reply to the prompt event, or empty when no component exists.
  virtual std::string GetPromptResponse(std::string xml);

  // Builds, logs and sends the prompt element; the answer is the reply's value attribute.
  std::string PromptUserText(const std::string& message, const std::vector<std::string>& options,
                             const std::string& type, const std::string& width,
                             const std::string& height);

  std::string testName;
  std::string deviceName;
  std::string testCaption;
  std::string deviceCaption;
  int loop = 0;
  int recordNum = 0;
  bool superLedTest = false;
  std::vector<std::string> options;
};

// Asks Test::PromptUser on a thread of its own; `result` holds the answer once the thread ended.
class ConcurrentPrompt : public Thread {
 public:
  ConcurrentPrompt(Test* test, std::string message, std::vector<std::string> options,
                   std::string type, std::string width, std::string height);
  void run() override;
  ~ConcurrentPrompt() override;

  int result = 0;
  Test* test;
  std::string message;
  std::vector<std::string> options;
  std::string type;
  std::string width;
  std::string height;
};

struct SuperLedItems {
  std::vector<std::string> captions;  // translated
  std::vector<std::string> images;
  std::vector<std::string> hotkeys;
};

class SuperLEDPrompt {
 public:
  // The twelve devices whose LED the user can name, built anew on every call.
  static SuperLedItems getItems();
};
