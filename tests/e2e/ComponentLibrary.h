// A component library loaded with dlopen and spoken to only through its exported functions, as a
// diagnostics host does.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

using Callback = char* (*)(const char*);

// The exported functions, resolved by name as a host resolves them.
struct Component {
  void* handle = nullptr;
  void (*Initialize)(const char*) = nullptr;
  void (*Uninitialize)(const char*) = nullptr;
  bool (*IsInitialized)() = nullptr;
  const char* (*ExecuteXMLCommand)(const char*) = nullptr;
  void (*FreeLastExecuteXMLCommandResult)() = nullptr;
  const char* (*SetCallback)(Callback) = nullptr;
  void (*FreeLastSetCallbackResult)() = nullptr;

  template <typename F>
  void Resolve(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(function, nullptr) << name;
  }

  // `library` is a file name in the build's bin folder.
  void Load(const std::string& library) {
    const std::string path = std::string(QVS_BIN_DIR) + "/" + library;
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Resolve(Initialize, "Initialize");
    Resolve(Uninitialize, "Uninitialize");
    Resolve(IsInitialized, "IsInitialized");
    Resolve(ExecuteXMLCommand, "ExecuteXMLCommand");
    Resolve(FreeLastExecuteXMLCommandResult, "FreeLastExecuteXMLCommandResult");
    Resolve(SetCallback, "SetCallback");
    Resolve(FreeLastSetCallbackResult, "FreeLastSetCallbackResult");
  }

  // Sends a command and releases the reply, as a well-behaved host does.
  std::string Send(const std::string& command) {
    const std::string reply = ExecuteXMLCommand(command.c_str());
    FreeLastExecuteXMLCommandResult();
    return reply;
  }
};
