// A thread object: derive, supply run(), and start() it on a detached system thread of its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "runtime/ThreadPhoManager.h"

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual void run() = 0;
  // Neither cancels nor waits: the owner waits until running() is false before deleting.
  virtual ~Thread();

  // Runs the body on a new system thread. A second call does nothing: replacing the manager would
  // free it under the first thread.
  void start();
  void cancel();
  // Runs the body on the calling thread.
  void go();
  // True from start() until the system thread has stopped touching this object.
  bool running() const;

  std::atomic<bool> done{false};  // run() returned normally
  std::unique_ptr<ThreadPhoManager> manager;
};

// The thread function of every Thread: `thread` is the Thread to go().
void* spawner(void* thread);

pthread_t GetThreadID();
