// Steps that several processor tests share: pinning the test thread to the device's processor,
// the answer of a test that is declared but not implemented, and the copy rule of every test class.
#pragma once

#include "framework/Test.h"

class CPUDevice;

// The processor device the test belongs to, or null when the test has none or it is no processor.
CPUDevice* ProcessorOf(const Test& test);

// Pins the calling thread to the processor of the test's device where pinning is available, or to
// the logical processor that the command's "cpu" attribute names, which must be one of the
// device's package and schedulable. When that fails, or the device is no processor, writes
// "Unable to select/run processor" and a line end to the test's output and returns false.
bool PinToProcessor(Test& test, const XmlObject& command);

// Writes the "Not Implemented" warning and a line end to the test's output; the run then fails.
bool ReportNotImplemented(Test& test);

// CopyFromPointer of a test class: a copy of `other` when it is another object of the same class.
template <typename T>
void CopyTestFrom(T& self, Persistent const* other) {
  auto* source = dynamic_cast<const T*>(other);
  if (source && source != &self) self = *source;
}
