// The thread manager on POSIX threads.
#pragma once

#include <pthread.h>

#include "runtime/ThreadPhoManager.h"

class ThreadPhoManagerLinux : public ThreadPhoManager {
 public:
  explicit ThreadPhoManagerLinux(ThreadFunction threadFunction);
  ~ThreadPhoManagerLinux() override;

 protected:
  bool StartThread(void* argument) override;
  bool CancelThread() override;
  void WaitForThreadCompletion() override;
  // Ends the thread with pthread_exit(result).
  void ThreadExitEvent(void* result) override;

 private:
  bool CreateThread(const pthread_attr_t* threadAttributes);

  pthread_t threadId{};
  // A thread was created without Detached and has not been joined yet. Guards the join, which
  // must never see a thread that was not created.
  bool joinable = false;
};
