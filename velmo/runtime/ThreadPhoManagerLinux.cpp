/*
 * Supplies the pthread calls behind ThreadPhoManager: Execute reaches StartThread, the new thread
 * enters at PhoWrapper, and `joinable` decides whether its id is later joined or, failing that,
 * detached by the destructor.
 */
#include "runtime/ThreadPhoManagerLinux.h"

ThreadPhoManagerLinux::ThreadPhoManagerLinux(ThreadFunction function)
    : ThreadPhoManager(function) {}

ThreadPhoManagerLinux::~ThreadPhoManagerLinux() {
  // A thread that nobody joined releases its resources when it ends.
  if (joinable) {
    pthread_detach(threadId);
  }
}

bool ThreadPhoManagerLinux::StartThread(void* startArgument) {
  // Stored before creation, because the new thread reads it from the manager.
  argument = startArgument;
  if (attributes == AllClear) {
    return CreateThread(nullptr);
  }
  pthread_attr_t threadAttributes;
  if (pthread_attr_init(&threadAttributes) != 0) {
    return false;
  }
  const bool ready = !GetAttr(Detached) ||
                     pthread_attr_setdetachstate(&threadAttributes, PTHREAD_CREATE_DETACHED) == 0;
  const bool created = ready && CreateThread(&threadAttributes);
  pthread_attr_destroy(&threadAttributes);
  return created;
}

bool ThreadPhoManagerLinux::CreateThread(const pthread_attr_t* threadAttributes) {
  if (threadFunction == nullptr ||
      pthread_create(&threadId, threadAttributes, PhoWrapper, this) != 0) {
    return false;
  }
  joinable = !GetAttr(Detached);
  return true;
}

// Cancel calls this with the exit lock held and `active` true, so the id still names a live
// thread.
bool ThreadPhoManagerLinux::CancelThread() { return pthread_cancel(threadId) == 0; }

void ThreadPhoManagerLinux::WaitForThreadCompletion() {
  if (joinable) {
    pthread_join(threadId, nullptr);
    joinable = false;
  }
}

// pthread_exit unwinds PhoWrapper, which runs its exit mark and so clears `active`.
void ThreadPhoManagerLinux::ThreadExitEvent(void* result) { pthread_exit(result); }
