#include "runtime/Thread.h"

Thread::~Thread() = default;

void Thread::start() {
  if (manager) {
    return;
  }
  manager = ThreadPhoManager::Create(spawner);
  // A thread that cannot be created leaves the body unrun and `done` false.
  manager->Execute(this);
}

void Thread::cancel() {
  if (manager) {
    manager->Cancel();
  }
}

void Thread::go() {
  run();
  done = true;
}

bool Thread::running() const { return manager && manager->IsThreadActive(); }

void* spawner(void* thread) {
  static_cast<Thread*>(thread)->go();
  return nullptr;
}

pthread_t GetThreadID() { return pthread_self(); }
