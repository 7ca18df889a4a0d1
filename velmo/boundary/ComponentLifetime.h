// Which component the exported functions serve, and when one taken out of service may go.
// A command holds the component it started on until it ends. Initialize and Uninitialize take the
// component out of service at once, so that commands arriving later get the uninitialised reply
// instead of keeping them waiting; they then cancel its runs and wait for its commands to end
// before they finish it (save, uninitialise, delete). They never wait on a command that is inside
// the host's event callback, which may be waiting for their own thread: then the last command to
// end finishes the component.
#pragma once

#include <functional>

class TestComponent;

namespace lifetime {

// Saves and uninitialises a component taken out of service; it is deleted afterwards. Raises
// nothing.
using Finish = std::function<void(TestComponent&)>;

// A command's hold on the component in service, for as long as it lives; empty when there is none.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  TestComponent* get() const { return component_; }

 private:
  TestComponent* component_;
};

// Whether the calling thread is inside a command (its callback may call in again).
bool InsideCommand();

bool InService();

// Puts `component` in service; one that another thread put there meanwhile goes unsaved.
void Install(TestComponent* component);

// Takes the component in service out of service, if there is one, and finishes it with `finish`
// once its commands have ended (see above).
void Retire(const Finish& finish);

}  // namespace lifetime
