// The base of the floating-point subtests that the instruction test runs first: each is a
// persistent object without fields that passes or raises a QvsError naming its check.
#pragma once

#include <sstream>

#include "hostapi/Persistent.h"
#include "hostapi/XmlObject.h"

class NCPUSubTest : public Persistent {
 public:
  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  // true when the check passed; a detected fault raises QvsError(failure text, "", "").
  virtual bool DoRun(XmlObject const& command, std::ostringstream& output) = 0;
};

// The Persistent operations of a subtest class T without fields, in one place.
template <typename T>
class NCPUSubTestOf : public NCPUSubTest {
 public:
  void CopyFromPointer(Persistent const*) override {}
  Persistent* CreateCopy() const override { return new T; }
};
