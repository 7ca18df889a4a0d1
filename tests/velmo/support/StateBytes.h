// Writing an object to state-file bytes and reading it back through the class registry.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "hostapi/Persistent.h"

inline std::string Written(const Persistent& object) {
  std::ostringstream bytes;
  optstream out(bytes);
  out << &object;
  return bytes.str();
}

// Null when the bytes do not hold a T.
template <typename T>
std::unique_ptr<T> ReadBack(const std::string& bytes) {
  std::istringstream in(bytes);
  iptstream reader(in);
  Persistent* read = nullptr;
  reader >> read;
  std::unique_ptr<Persistent> owned(read);
  T* typed = dynamic_cast<T*>(read);
  if (typed) owned.release();
  return std::unique_ptr<T>(typed);
}
