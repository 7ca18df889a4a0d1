// Loading shared libraries and finding their symbols.
#pragma once

#include <string>

using DynamicLibHandle = void*;

constexpr DynamicLibHandle DLIB_NONE = nullptr;  // no library

// Loads lazily; a library that cannot be loaded gives DLIB_NONE and a debug line with the reason.
DynamicLibHandle OpenDynamicLib(const std::string& path);
// The symbol's address, or null; null too for DLIB_NONE, which names no library.
void* GetFnAddress(DynamicLibHandle handle, const std::string& name);
// Does nothing for DLIB_NONE.
void CloseDynamicLib(DynamicLibHandle handle);

// The short name of a library path: "/a/b/libvelmo.so.1" gives "velmo".
std::string GetLibName(const std::string& path);
