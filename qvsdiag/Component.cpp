/*
 * Loads the component library, resolves its exported C functions into a table and wraps them so
 * that callers see only strings and ComponentError. Replies belong to the library: each is copied
 * and then handed back through the library's own release function, at once in Execute or later for
 * ExecuteHeld. The library must be initialised before the callback is registered, and SaveState
 * goes through that sequence again in mid-life.
 */
#include "Component.h"

#include <dlfcn.h>

#include <cstring>

#include "ComponentError.h"
#include "Reply.h"
#include "Xml.h"

namespace qvsdiag {

// The exported functions; every host of the component uses exactly these.
struct Component::Api {
  void (*initialize)(const char*);
  void (*uninitialize)(const char*);
  bool (*isInitialized)();
  const char* (*executeXMLCommand)(const char*);
  void (*freeLastExecuteXMLCommandResult)();
  const char* (*setCallback)(EventCallback);
  void (*freeLastSetCallbackResult)();
  void (*initializeTCTranslator)(const char*);
};

namespace {

// dlerror returns null when no error is pending, for example when a symbol exists but its address
// is null.
std::string LoaderError() {
  const char* reason = dlerror();
  return reason ? reason : "no reason given";
}

template <typename Function>
void Resolve(void* handle, const std::string& library, const char* name, Function& function) {
  // Clears any earlier error, so that a message below can only be about this symbol.
  dlerror();
  void* const address = dlsym(handle, name);
  if (!address) throw ComponentError("'" + library + "' is not a test component: " + LoaderError());
  static_assert(sizeof function == sizeof address, "function and data pointers differ in size");
  // Copies the bytes because C++ does not guarantee a cast from a data pointer to a function
  // pointer; the assertion above ensures that the sizes agree.
  std::memcpy(&function, &address, sizeof function);
}

}  // namespace

void Component::LibraryCloser::operator()(void* handle) const { dlclose(handle); }

Component::Component(const ComponentSetup& setup)
    : api_(std::make_unique<Api>()),
      initializationXml_(setup.initializationXml),
      callback_(setup.callback) {
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test; RTLD_LOCAL
  // keeps the library's symbols from serving libraries loaded later.
  handle_.reset(dlopen(setup.library.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle_) {
    throw ComponentError("cannot load the component '" + setup.library + "': " + LoaderError());
  }
  void* const handle = handle_.get();
  Resolve(handle, setup.library, "Initialize", api_->initialize);
  Resolve(handle, setup.library, "Uninitialize", api_->uninitialize);
  Resolve(handle, setup.library, "IsInitialized", api_->isInitialized);
  Resolve(handle, setup.library, "ExecuteXMLCommand", api_->executeXMLCommand);
  Resolve(handle, setup.library, "FreeLastExecuteXMLCommandResult",
          api_->freeLastExecuteXMLCommandResult);
  Resolve(handle, setup.library, "SetCallback", api_->setCallback);
  Resolve(handle, setup.library, "FreeLastSetCallbackResult", api_->freeLastSetCallbackResult);
  Resolve(handle, setup.library, "InitializeTCTranslator", api_->initializeTCTranslator);

  if (setup.localeDir) api_->initializeTCTranslator(setup.localeDir->c_str());
  api_->initialize(initializationXml_.c_str());
  // Initialize returns nothing, so this query is the only way to learn whether it worked.
  if (!api_->isInitialized()) throw ComponentError("the component did not initialise");
  try {
    RegisterCallback(setup.callback);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the component is ended here, before
    // handle_ unloads the library.
    api_->uninitialize(nullptr);
    throw;
  }
}

void Component::RegisterCallback(EventCallback callback) {
  const std::string reply = CopyReply(api_->setCallback(callback), "SetCallback");
  api_->freeLastSetCallbackResult();
  if (Reply(reply).IsError()) {
    throw ComponentError("the component refused the event callback: " + reply);
  }
}

// Held replies are given back while the component is still initialised. The library is unloaded
// after this body: handle_ is declared first and so destroyed last.
Component::~Component() {
  ReleaseHeld();
  api_->uninitialize(initializationXml_.c_str());
}

// Building a std::string from null is undefined, so null becomes an error here; the return itself
// makes the copy.
std::string Component::CopyReply(const char* reply, const std::string& command) const {
  if (!reply) throw ComponentError("the component returned no reply to " + command);
  return reply;
}

// The copy has to come before the release, which ends the life of the library's text. On null the
// exception skips the release, as there is nothing to free.
std::string Component::Execute(const std::string& command) {
  std::string reply = CopyReply(api_->executeXMLCommand(command.c_str()), command);
  api_->freeLastExecuteXMLCommandResult();
  return reply;
}

std::string Component::ExecuteHeld(const std::string& command) {
  const char* reply = api_->executeXMLCommand(command.c_str());
  // Counted before the copy, so that a reply is released later even if copying throws.
  if (reply) ++held_;
  return CopyReply(reply, command);
}

void Component::SaveState() {
  // Without a state file a new start would forget every device.
  if (!Reply(initializationXml_).Root().attribute(xml::persistentFilename)) return;
  ReleaseHeld();
  api_->uninitialize(initializationXml_.c_str());
  api_->initialize(initializationXml_.c_str());
  if (!api_->isInitialized()) throw ComponentError("the component did not initialise again");
  RegisterCallback(callback_);
}

// Each call frees whichever reply is then the last, so only the number of calls has to match, not
// their order.
void Component::ReleaseHeld() {
  for (; held_ > 0; --held_) api_->freeLastExecuteXMLCommandResult();
}

}  // namespace qvsdiag
