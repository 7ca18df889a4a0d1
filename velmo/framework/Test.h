// The base of every test: the whole life of one run (device lock, retries, progress and state
// events, cancellation, every failure turned into a failed result with an error element) and the
// test's description for the catalogue. A derived test supplies DoRun.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/Parameter.h"
#include "framework/Prompt.h"
#include "hostapi/Persistent.h"
#include "hostapi/QvsError.h"
#include "hostapi/XmlObject.h"
#include "runtime/TrackedMutex.h"

class Device;

// Raised by a test that cannot start because something it needs is in use by another run: the run
// ends blocked with the reason in its output, as on a locked device, and is no processor failure.
class TestBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Test : public Persistent {
 public:
  Test();
  Test(const std::string& name, Device* device);
  Test(const Test& other);
  Test& operator=(const Test& other);
  ~Test() override;

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  virtual bool LocksDevice() { return false; }
  virtual bool IsBlocked() const;
  virtual std::string GetXmlString() const;
  virtual void SetParameters() {}
  virtual void DoSetup(XmlObject const&) {}
  virtual void DoCleanup(XmlObject const&) {}
  virtual bool DoRun(XmlObject const& command) = 0;

  std::string Run(XmlObject& command);
  // A cancel applies to the run that is starting or in progress; one that finds no run is
  // forgotten, so that it cannot end the next run at its start. True when it applied.
  bool RequestCancel();

  // A run is starting from the moment its test is found, before its first event, until it ends:
  // a cancel in that time applies to it. The outermost window forgets a cancel left from before.
  class RunWindow {
   public:
    explicit RunWindow(Test& test);
    ~RunWindow();
    RunWindow(const RunWindow&) = delete;
    RunWindow& operator=(const RunWindow&) = delete;

   private:
    Test& test_;
  };
  bool DirectDoRun(XmlObject const& command);
  void AddParameter(Parameter* parameter) { parameters.Insert(parameter); }

  void Begin();
  std::string Pass();
  std::string Fail();
  // `reason`, when given, is the result's output.
  std::string Block(const std::string& reason = "");
  std::string Abort();
  void SetProgress(std::uint32_t done, std::uint32_t total);
  void SetOperationCaption(const std::string& text);
  XmlObject CreateEventObject(const std::string& elementName) const;
  XmlObject GetTestResult();
  void ClearOutput();
  void SetErrorObject(const QvsError& error);

  // Prompts; every one raises "Invalid Prompt: test is not interactive" unless `interactive`.
  std::string PromptUserText(const std::string& message, const std::vector<std::string>& options,
                             const std::string& type, const std::string& width,
                             const std::string& height);
  int PromptUser(const std::string& message, const std::vector<std::string>& options,
                 const std::string& type, const std::string& width, const std::string& height);
  // A button prompt: the first button always, each further one when it is not empty.
  int PromptUser(const std::string& message, const std::string& button1, const std::string& button2,
                 const std::string& button3, const std::string& button4);
  // Started on its own thread; the test keeps it until it is destroyed.
  ConcurrentPrompt* ConcurrentPromptUser(const std::string& message,
                                         const std::vector<std::string>& options,
                                         const std::string& type, const std::string& width,
                                         const std::string& height);
  ConcurrentPrompt* startSuperLEDPrompt();
  // The caption of the device the user chose; empty for an answer outside the table.
  std::string SuperLEDResponseString(const ConcurrentPrompt* finished) const;
  void SwitchPrompt(Prompt* replacement);

  // The description element of an integer parameter, as a test's description lists it.
  static XmlObject IntegerParameterElement(const char* parameterName,
                                           const std::string& parameterCaption,
                                           const std::string& parameterDescription, int min,
                                           int max, const std::string& defaultValue);
  std::string HandleError(const std::string& message);

  std::string name;
  Device* device = nullptr;
  // Read by a cancel on another host thread while a run sets them.
  std::atomic<int> loop{0};
  std::atomic<int> recordNum{0};
  std::atomic<bool> cancelRequested{false};
  int retries = 0;
  int currentTry = 0;
  std::string caption;
  std::string description;
  std::string currentState;
  std::uint32_t percentComplete = 0;
  std::ostringstream output;
  XmlObject errorObject;
  std::string operationCaption;
  int cpu = 0;
  // The processor the try's failing work ran on when that was not this thread (a stress worker);
  // "Ran on CPU" then names it. Cleared before each try; neither copied nor persisted.
  std::optional<int> workProcessor;
  bool interactive = false;
  bool requiresMedia = false;
  bool requiresEquipment = false;
  bool requiresWindow = false;
  bool quick = false;
  bool complete = false;
  bool localOnly = false;
  bool singleThread = false;
  bool fieldtest = false;
  bool destructive = false;
  bool runMeNow = false;
  bool romTest = false;
  int disableUITime = 0;
  std::string unavailableReason;
  ParameterList parameters;
  bool superLedTest = false;
  std::uint64_t startTicks = 0;
  // Neither copied nor persisted.
  std::unique_ptr<Prompt> prompt = std::make_unique<Prompt>();
  std::vector<std::unique_ptr<ConcurrentPrompt>> concurrentPrompts;

 private:
  // Calls `visit` with a pointer to each member that the state file and a copy carry, in the state
  // file's order. A new field is added here once.
  template <typename Visit>
  static void ForEachPersistedField(Visit&& visit) {
    visit(&Test::name), visit(&Test::device), visit(&Test::loop), visit(&Test::recordNum);
    visit(&Test::cancelRequested), visit(&Test::retries), visit(&Test::currentTry);
    visit(&Test::caption), visit(&Test::description), visit(&Test::currentState);
    visit(&Test::percentComplete), visit(&Test::operationCaption), visit(&Test::cpu);
    visit(&Test::interactive), visit(&Test::requiresMedia), visit(&Test::requiresEquipment);
    visit(&Test::requiresWindow), visit(&Test::quick), visit(&Test::complete);
    visit(&Test::localOnly), visit(&Test::singleThread), visit(&Test::fieldtest);
    visit(&Test::destructive), visit(&Test::runMeNow), visit(&Test::romTest);
    visit(&Test::disableUITime), visit(&Test::unavailableReason);
  }

  void SetState(const char* state);
  // Guards currentState, which a concurrent prompt writes while the run goes on.
  mutable TrackedMutex stateMutex;
  // Held while Run is in progress.
  TrackedMutex runMutex;
  TrackedMutex promptMutex;
  // Guards runWindows and the setting and forgetting of cancelRequested.
  TrackedMutex cancelMutex;
  int runWindows = 0;
  std::string BusyResult() const;
  std::string RunLocked(XmlObject& command);
  void ReadRetries(const XmlObject& command);
  bool TryUntilPassedOrExhausted(XmlObject& command);
  void EndTry();
  void SendUpdateEvent();
};
