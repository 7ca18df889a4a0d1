/*
 * Wraps the loader calls around one null handle value, which opening returns on failure and which
 * lookup and closing test before they reach the loader.
 */
#include "runtime/DynamicLib.h"

#include <dlfcn.h>

#include "hostapi/Utilities.h"

DynamicLibHandle OpenDynamicLib(const std::string& path) {
  DynamicLibHandle handle = dlopen(path.c_str(), RTLD_LAZY);
  if (handle == DLIB_NONE) {
    // dlerror clears the error it reports, so it is read before any other loader call.
    dbgprintf("OpenDynamicLib: %s\n", dlerror());
  }
  return handle;
}

// The loader reads a null handle as "every library of the process", which no caller means.
void* GetFnAddress(DynamicLibHandle handle, const std::string& name) {
  if (handle == DLIB_NONE) {
    dbgprintf("GetFnAddress(%s): no library\n", name.c_str());
    return nullptr;
  }
  return dlsym(handle, name.c_str());
}

void CloseDynamicLib(DynamicLibHandle handle) {
  if (handle != DLIB_NONE) {
    dlclose(handle);
  }
}

std::string GetLibName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.compare(0, 3, "lib") == 0) {
    name.erase(0, 3);
  }
  // Cutting at the first ".so" drops the version too: "foo.so.1.2" becomes "foo".
  const std::string::size_type so = name.find(".so");
  if (so != std::string::npos) {
    name.erase(so);
  }
  return name;
}
