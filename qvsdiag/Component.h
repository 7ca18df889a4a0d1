// The component library, loaded with dlopen and spoken to only through its plain exported C
// functions. Construction loads, initialises and registers the event callback; destruction
// uninitialises with the same element (which saves the state) and unloads.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace qvsdiag {

using EventCallback = char* (*)(const char*);

struct ComponentSetup {
  std::string library;                   // passed to dlopen as given
  std::string initializationXml;         // for Initialize and Uninitialize
  std::optional<std::string> localeDir;  // catalog root for InitializeTCTranslator
  EventCallback callback = nullptr;
};

class Component {
 public:
  // Throws ComponentError.
  explicit Component(const ComponentSetup& setup);
  ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // Sends one command and returns a copy of the reply, released at once.
  std::string Execute(const std::string& command);

  // For commands that run while another is in progress on a second thread. A release frees
  // whichever reply was returned last, so releasing at once could free the other thread's reply
  // before it was copied; these replies are released together by ReleaseHeld once the commands of
  // every thread have returned.
  std::string ExecuteHeld(const std::string& command);
  void ReleaseHeld();

  // Saves the state now, when there is a state file: uninitialises (which writes it) and
  // initialises again from it, with the event callback. Only while no command is in progress.
  void SaveState();

 private:
  struct Api;
  struct LibraryCloser {
    void operator()(void* handle) const;
  };

  void RegisterCallback(EventCallback callback);
  std::string CopyReply(const char* reply, const std::string& command) const;

  std::unique_ptr<void, LibraryCloser> handle_;
  std::unique_ptr<Api> api_;
  std::string initializationXml_;
  EventCallback callback_ = nullptr;
  std::atomic<unsigned> held_{0};
};

}  // namespace qvsdiag
