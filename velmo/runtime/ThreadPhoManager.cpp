#include "runtime/ThreadPhoManager.h"

#include "hostapi/ForcedUnwind.h"
#include "runtime/ThreadPhoManagerLinux.h"

// Clears `active` when the system thread leaves PhoWrapper, whether by return or by unwinding
// (pthread_exit, cancellation).
class ThreadPhoManager::ExitMark {
 public:
  explicit ExitMark(ThreadPhoManager& manager) : manager_(manager) {}
  ExitMark(const ExitMark&) = delete;
  ExitMark& operator=(const ExitMark&) = delete;
  ~ExitMark() { manager_.SetActive(false); }

 private:
  ThreadPhoManager& manager_;
};

ThreadPhoManager::ThreadPhoManager(ThreadFunction function) : threadFunction(function) {}

ThreadPhoManager::~ThreadPhoManager() = default;

std::unique_ptr<ThreadPhoManager> ThreadPhoManager::Create(ThreadFunction function) {
  return std::make_unique<ThreadPhoManagerLinux>(function);
}

bool ThreadPhoManager::Execute(void* startArgument) {
  int idle = 0;
  if (IsThreadActive() || !state.compare_exchange_strong(idle, 1)) {
    return false;
  }
  // Held until the thread exists and its id is written, so a Cancel that comes at once waits for
  // a thread to cancel. The new thread's exit mark waits for it too.
  std::lock_guard<std::mutex> lock(exitLock);
  active = true;
  const bool started = StartThread(startArgument);
  if (!started) {
    // The state stays 1; Cancel and WaitForCompletion find no active or joinable thread.
    active = false;
  }
  return started;
}

bool ThreadPhoManager::Cancel() {
  if (state == 0) {
    return false;
  }
  std::lock_guard<std::mutex> lock(exitLock);
  if (!active || !CancelThread()) {
    return false;
  }
  state = 0;
  return true;
}

void ThreadPhoManager::WaitForCompletion() {
  if (GetAttr(Detached)) {
    return;
  }
  // Joins even when the state is already 0: the thread function has returned then, but the
  // thread still runs the end of PhoWrapper and is not reaped until joined.
  WaitForThreadCompletion();
  state = 0;
}

void ThreadPhoManager::SetAttr(int attribute, bool on) {
  if (on) {
    attributes |= attribute;
  } else {
    attributes &= ~attribute;
  }
}

bool ThreadPhoManager::IsThreadActive() const {
  std::lock_guard<std::mutex> lock(exitLock);
  return active;
}

void ThreadPhoManager::SetActive(bool on) {
  std::lock_guard<std::mutex> lock(exitLock);
  active = on;
}

void* ThreadPhoManager::PhoWrapper(void* managerPointer) {
  auto& manager = *static_cast<ThreadPhoManager*>(managerPointer);
  const ExitMark exitMark(manager);
  if (manager.threadFunction == nullptr) {
    return nullptr;
  }
  manager.state = 2;
  void* const result = manager.RunThreadFunction();
  manager.state = 0;
  manager.ThreadExitEvent(result);
  return result;
}

LETS_FORCED_UNWIND_PASS void* ThreadPhoManager::RunThreadFunction() {
  try {
    return threadFunction(argument);
  } catch (abi::__forced_unwind&) {
    // Cancellation and pthread_exit unwind the stack with this exception; swallowing it aborts
    // the process.
    throw;
  } catch (...) {
    // A thread has no one to report to: its exception ends it with a null result.
    return nullptr;
  }
}

void ThreadPhoManager::ThreadExitEvent(void* /*result*/) {}
