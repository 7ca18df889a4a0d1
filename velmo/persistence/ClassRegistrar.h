// One static ClassRegistrar per persisted class registers its name and factory with the host's
// class registry when the library is loaded, so the state file reader can recreate the class.
#pragma once

#include "hostapi/Persistent.h"

template <typename T>
class ClassRegistrar {
 public:
  ClassRegistrar() {
    const std::string className = T().GetRealClassName();
    PersistentClassRegistry::RegisterPersistentClass({className.c_str(), &CreateObject, 0});
  }

  static Persistent* CreateObject() { return new T; }
};
