#include "boundary/ComponentLifetime.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

#include "boundary/Exports.h"
#include "boundary/TestComponent.h"
#include "hostapi/Utilities.h"

namespace lifetime {

namespace {

struct Record {
  explicit Record(TestComponent* held) : component(held) {}
  TestComponent* component;
  int holds = 0;
  bool retired = false;
  bool finishing = false;
  Finish finish;
};

// Guards everything below and pTestComponent; held only for bookkeeping, never across a call out.
std::mutex mutex;
std::list<Record> records;  // the component in service (at most one) and those awaiting their end
Record* inService = nullptr;
thread_local int commandDepth = 0;

// The record to finish when `record` is retired and holds nothing any more; null otherwise.
Record* TakeForFinishing(Record& record) {
  if (!record.retired || record.holds > 0 || record.finishing) return nullptr;
  record.finishing = true;
  return &record;
}

void PutInService(Record* record) {
  inService = record;
  pTestComponent = record ? record->component : nullptr;
  if (record) SetComponentContext(record->component);
}

// Runs outside the lock. A cancellation of this thread waits until the component is gone, so that
// none is left half finished.
void Complete(Record& record) {
  int cancelState = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  TestComponent* component = record.component;
  try {
    record.finish(*component);
  } catch (...) {
    dbgprintf("Finishing the component failed\n");  // cancellation is off: nothing unwinds here
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (GetComponentContext() == component) SetComponentContext(nullptr);
    records.remove_if([&](const Record& entry) { return &entry == &record; });
  }
  delete component;
  pthread_setcancelstate(cancelState, nullptr);
}

// Drops one hold; the last one on a retired component finishes it.
void Release(Record& record) {
  Record* finishing = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --record.holds;
    finishing = TakeForFinishing(record);
  }
  if (finishing) Complete(*finishing);
}

Record* TakeOutOfService(const Finish& finish) {
  std::lock_guard<std::mutex> lock(mutex);
  Record* record = inService;
  if (!record) return nullptr;
  PutInService(nullptr);
  record->retired = true;
  record->finish = finish;
  ++record->holds;  // the retiring thread's own, so that the component stays while it waits
  return record;
}

bool OnlyRetiringHoldLeft(Record& record) {
  std::lock_guard<std::mutex> lock(mutex);
  return record.holds == 1;
}

// Cancels the runs of a component taken out of service and waits for its commands to end, but not
// on one inside the callback; the retiring hold is dropped at the end, finishing the component
// when no command holds it any more.
void WaitForCommandsThenRelease(Record& record) {
  while (!OnlyRetiringHoldLeft(record)) {
    // Again on every pass: a command that was about to start its run starts it now.
    record.component->CancelRunningTests();
    if (record.component->CallbacksInProgress() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Release(record);
}

}  // namespace

Hold::Hold() : component_(nullptr) {
  ++commandDepth;
  std::lock_guard<std::mutex> lock(mutex);
  if (!inService) return;
  ++inService->holds;
  component_ = inService->component;
}

Hold::~Hold() {
  --commandDepth;
  if (!component_) return;
  Record* record = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = std::find_if(records.begin(), records.end(), [&](const Record& entry) {
      return entry.component == component_;
    });
    record = &*found;
  }
  Release(*record);
}

bool InsideCommand() { return commandDepth > 0; }

bool InService() {
  std::lock_guard<std::mutex> lock(mutex);
  return inService != nullptr;
}

void Install(TestComponent* component) {
  Record* replaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    replaced = inService;
    if (replaced) {
      replaced->retired = true;
      replaced->finish = [](TestComponent& unsaved) { unsaved.Uninitialize(); };
      ++replaced->holds;
    }
    records.emplace_back(component);
    PutInService(&records.back());
  }
  if (replaced) WaitForCommandsThenRelease(*replaced);
}

void Retire(const Finish& finish) {
  if (Record* record = TakeOutOfService(finish)) WaitForCommandsThenRelease(*record);
}

}  // namespace lifetime
