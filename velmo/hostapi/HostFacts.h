// Facts about the machine's processor packages as the kernel reports them, for the host's reports
// (which machine, which processor, which microcode). The component's tests do not use them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostapi/qvsapi.h"

struct dvmPackageFacts {
  int package = 0;        // the kernel's physical package id
  std::vector<int> cpus;  // its online logical processors, ascending
  std::string vendor;     // the CPUID vendor ("GenuineIntel"); empty when unknown
  std::optional<unsigned> family;
  std::optional<unsigned> model;
  std::optional<unsigned> stepping;
  std::string brand;      // the brand string; empty when unknown
  std::string microcode;  // the loaded microcode revision as the kernel writes it ("0x42e")
};

// One entry per package in ascending package id; none on a scripted platform (its file describes
// another machine than the kernel's) or when the kernel says nothing.
QVS_API std::vector<dvmPackageFacts> dvmGetPackageFacts();
