// A host whose event callback hands every event to its UI thread and waits until that thread has
// handled it, as a GUI host does, on the test-only component library. While an identification, a
// catalogue or a run is inside the callback, the UI thread sends each command a user could start
// there, and Initialize and Uninitialize: every one must answer (served, or refused at once with
// what is in progress), and the command inside the callback must then end as it would have.
// A command that waited on the one inside the callback would wait for ever; the deadline turns
// that into a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ComponentLibrary.h"
#include "hostapi/XmlObject.h"

namespace {

// Generous: the suite also runs under the race detectors, which slow everything down.
constexpr auto kDeadline = std::chrono::seconds(60);

Component component;

// A value one thread hands to another. It is waited for by polling, which the race detectors
// follow; when the deadline passes the process ends, since a thread that hangs cannot be joined and
// the suite could never finish.
template <typename T>
class Handoff {
 public:
  void Set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }

  T WithinDeadline(const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_) return *value_;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr,
                     "FAILED: %s did not return within %lld s: a host would hang for ever\n",
                     what.c_str(), static_cast<long long>(kDeadline.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

// Runs tasks one at a time on its own thread, as a GUI's event loop does.
class UiThread {
 public:
  UiThread() : thread_([this] { Loop(); }) {}
  ~UiThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Posts `run` and waits until the UI thread has run it.
  void RunAndWait(const std::function<void()>& run) {
    Task task{run};
    std::unique_lock<std::mutex> lock(mutex_);
    tasks_.push_back(&task);
    changed_.notify_all();
    changed_.wait(lock, [&] { return task.done; });
  }

 private:
  struct Task {
    std::function<void()> run;
    bool done = false;
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      Task* task = tasks_.front();
      tasks_.pop_front();
      lock.unlock();
      task->run();
      lock.lock();
      task->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task*> tasks_;
  bool quit_ = false;
  std::thread thread_;
};

UiThread* ui = nullptr;

// What the UI thread does when the first event matching `trigger` reaches it; its reply is kept.
std::mutex reactionMutex;
std::function<bool(const XmlObject&)> trigger;
std::function<std::string()> reaction;
Handoff<std::string>* reacted = nullptr;

void React(const XmlObject& event) {
  std::function<std::string()> action;
  {
    std::lock_guard<std::mutex> lock(reactionMutex);
    if (!trigger || !trigger(event)) return;
    trigger = nullptr;
    action = std::move(reaction);
  }
  reacted->Set(action());
}

// Events raised on the UI thread itself (by its own commands) are handled there and then.
char* Forward(const char* eventXml) {
  const XmlObject event{std::string(eventXml)};
  if (ui->IsCurrent()) return nullptr;
  ui->RunAndWait([&] { React(event); });
  return nullptr;
}

std::string KeyOrName(const std::string& reply) {
  const XmlObject element(reply);
  if (element.name == "error") return element.GetAttributeValue("key", "");
  return element.name;
}

std::string StateOf(const std::string& reply) {
  return XmlObject(reply).GetAttributeValue("currentState", "");
}

std::string RunCommand(const std::string& test) {
  return "<runTest device='FAKE' test='" + test + "' retries='0'/>";
}

bool Caption(const XmlObject& event, const char* caption) {
  return event.name == "diagEvent" && event.GetAttributeValue("caption", "") == caption;
}

struct Inside {
  const char* what;
  std::string command;
  std::function<bool(const XmlObject&)> trigger;
  std::string (*outcome)(const std::string& reply);  // of the command inside the callback
  const char* expected;
};

const Inside kIdentifying = {
    "id", "<id/>", [](const XmlObject& e) { return Caption(e, "Device Discovery Started"); },
    KeyOrName, "idResult"};
const Inside kCataloguing = {"catalog", "<catalog/>",
                             [](const XmlObject& e) { return Caption(e, "Building Catalog"); },
                             KeyOrName, "catResult"};
const Inside kRunning = {"a run", RunCommand("blocking"),
                         [](const XmlObject& e) {
                           return e.name == "diagUpdate" &&
                                  e.GetAttributeValue("test", "") == "blocking" &&
                                  e.GetAttributeValue("currentState", "") == "running";
                         },
                         StateOf, "canceled"};

struct FromUi {
  const char* what;
  std::function<std::string()> send;
};

std::string Sent(const std::string& command) { return component.Send(command); }

const FromUi kId = {"id", [] { return KeyOrName(Sent("<id/>")); }};
const FromUi kCatalog = {"catalog", [] { return KeyOrName(Sent("<catalog/>")); }};
const FromUi kCancel = {
    "cancelTest", [] {
      const XmlObject reply(Sent("<cancelTest device='FAKE' test='blocking'/>"));
      return reply.name == "error" ? reply.GetAttributeValue("key", "")
                                   : reply.GetAttributeValue("status", "");
    }};
const FromUi kRunPassing = {"runTest", [] {
                              const std::string reply = Sent(RunCommand("passing"));
                              const std::string state = StateOf(reply);
                              return state.empty() ? KeyOrName(reply) : state;
                            }};

class ForwardingHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    component.Load("libvelmo_doubles.so");
    ui = new UiThread;
  }
  static void TearDownTestSuite() {
    delete ui;
    ui = nullptr;
  }

  void SetUp() override { Start(); }
  void TearDown() override { component.Uninitialize(nullptr); }

  static void Start() {
    component.Initialize("<init/>");
    component.SetCallback(&Forward);
    component.FreeLastSetCallbackResult();
    ASSERT_EQ(KeyOrName(component.Send("<id/>")), "idResult");
  }

  // Sends `inside.command` on a host thread; when its event reaches the UI thread, that thread
  // calls `fromUi`. Returns what `fromUi` answered; the command inside must end as `inside` says
  // (a run that nothing cancelled is cancelled from here once the UI thread has answered).
  static std::string Answer(const Inside& inside, const std::function<std::string()>& fromUi,
                            const std::string& label) {
    Handoff<std::string> answered;
    Handoff<std::string> ended;
    {
      std::lock_guard<std::mutex> lock(reactionMutex);
      trigger = inside.trigger;
      reaction = fromUi;
      reacted = &answered;
    }
    std::thread host([&] { ended.Set(component.Send(inside.command)); });
    const std::string answer = answered.WithinDeadline(label + " from the UI thread");
    if (&inside == &kRunning && component.IsInitialized()) {
      component.Send("<cancelTest device='FAKE' test='blocking'/>");
    }
    const std::string reply = ended.WithinDeadline(inside.what + std::string(" in ") + label);
    host.join();
    EXPECT_EQ(inside.outcome(reply), inside.expected) << label << ": " << reply;
    return answer;
  }
};

TEST_F(ForwardingHost, CommandsFromTheUiThreadAreServedOrRefusedAtOnce) {
  const struct {
    const Inside& inside;
    const FromUi& fromUi;
    const char* expected;
  } cases[] = {
      {kIdentifying, kId, "Device discovery in progress"},
      {kIdentifying, kCatalog, "Device discovery in progress"},
      {kIdentifying, kCancel, "Device discovery in progress"},
      {kIdentifying, kRunPassing, "Device discovery in progress"},
      {kCataloguing, kId, "Catalog in progress"},
      {kCataloguing, kCatalog, "Catalog in progress"},
      {kCataloguing, kCancel, "Success"},
      {kCataloguing, kRunPassing, "passed"},
      {kRunning, kId, "Test in progress"},
      {kRunning, kCatalog, "catResult"},
      {kRunning, kCancel, "Success"},
      {kRunning, kRunPassing, "blocked"},  // the run holds the device
  };
  for (const auto& row : cases) {
    const std::string label = std::string(row.fromUi.what) + " during " + row.inside.what;
    EXPECT_EQ(Answer(row.inside, row.fromUi.send, label), row.expected) << label;
  }
}

TEST_F(ForwardingHost, UninitializeFromTheUiThreadReturnsAndTheComponentGoesWhenTheCommandEnds) {
  const std::string stateFile = testing::TempDir() + "forwarding-" + std::to_string(getpid());
  for (const Inside* inside : {&kIdentifying, &kCataloguing, &kRunning}) {
    unlink(stateFile.c_str());
    const std::string label = std::string("Uninitialize during ") + inside->what;
    const std::string initialized = Answer(
        *inside,
        [&] {
          component.Uninitialize(("<uninit persistentFilename='" + stateFile + "'/>").c_str());
          // Commands sent from now on find no component.
          return component.IsInitialized() ? std::string("initialized")
                                           : KeyOrName(component.Send("<getDiagVersion/>"));
        },
        label);
    EXPECT_EQ(initialized, "Uninitialized Test Component") << label;
    EXPECT_EQ(access(stateFile.c_str(), F_OK), 0) << label << ": saved once the command ended";
    Start();
  }
  unlink(stateFile.c_str());
}

TEST_F(ForwardingHost, InitializeFromTheUiThreadReturnsWithTheNewComponentInService) {
  for (const Inside* inside : {&kIdentifying, &kCataloguing, &kRunning}) {
    const std::string label = std::string("Initialize during ") + inside->what;
    const std::string answer = Answer(
        *inside,
        [] {
          component.Initialize("<init/>");
          component.SetCallback(&Forward);
          component.FreeLastSetCallbackResult();
          return KeyOrName(component.Send("<id/>"));
        },
        label);
    EXPECT_EQ(answer, "idResult") << label << ": the new component serves at once";
  }
}

}  // namespace
