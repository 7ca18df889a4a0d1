// The manager of one system thread: starts, cancels and joins it and tracks its state.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

class ThreadPhoManager {
 public:
  using ThreadFunction = void* (*)(void*);

  // Thread attributes: bits of `attributes`.
  static constexpr int AllClear = 0;
  static constexpr int Detached = 1;  // created detached, never joined

  explicit ThreadPhoManager(ThreadFunction threadFunction);
  ThreadPhoManager(const ThreadPhoManager&) = delete;
  ThreadPhoManager& operator=(const ThreadPhoManager&) = delete;
  virtual ~ThreadPhoManager();

  // The manager for this system: POSIX threads.
  static std::unique_ptr<ThreadPhoManager> Create(ThreadFunction threadFunction);

  // Starts the thread when the manager is idle and no thread of an earlier start is still active.
  bool Execute(void* argument);
  bool Cancel();
  // Joins a thread created without Detached; returns at once for a detached one.
  void WaitForCompletion();
  int GetState() const { return state; }
  bool GetAttr(int attribute) const { return (attributes & attribute) != 0; }
  void SetAttr(int attribute, bool on);
  // True from Execute until the system thread has left PhoWrapper, its last access to the
  // manager. `state` returns to 0 earlier (on return of the thread function, or at once on
  // Cancel), so the owner of a detached thread waits for this before it deletes the manager.
  bool IsThreadActive() const;

  // The entry point of every system thread; `manager` is the ThreadPhoManager.
  static void* PhoWrapper(void* manager);

 protected:
  virtual bool StartThread(void* argument) = 0;
  virtual bool CancelThread() = 0;
  virtual void WaitForThreadCompletion() = 0;
  // Called on the ending thread with the thread function's result.
  virtual void ThreadExitEvent(void* result);

  ThreadFunction threadFunction;
  std::atomic<int> state{0};  // 0 idle, 1 started, 2 running the thread function
  void* argument = nullptr;
  int attributes = Detached;

 private:
  class ExitMark;

  void* RunThreadFunction();
  void SetActive(bool on);

  // Held while a cancel is sent and while the thread marks its exit, so a cancel never reaches a
  // detached thread that is already gone.
  mutable std::mutex exitLock;
  bool active = false;
};
