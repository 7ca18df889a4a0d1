// Where a processor device's tests run, as the host library's topology places its package, and
// the expansion of --each-cpu: a test that pins its thread runs once on every logical processor
// of its package, each a result of its own. The stress test already loads every processor of its
// package and runs once; tests that do not pin run once as before.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvsdiag {

// The tests that run pinned to one logical processor and so take the run command's cpu attribute.
bool IsPinnedTest(const std::string& test);

// n of "PHYSICALCPUn"; nothing for any other name.
std::optional<int> PackageNumber(const std::string& device);

// The package of PHYSICALCPUn: the n-th package of the topology in ascending package id.
struct PackagePlace {
  int id = -1;                  // the operating system's package id
  std::vector<int> processors;  // its logical processors, ascending
};

// Nothing for a device that is no processor package, or one the topology does not list.
std::optional<PackagePlace> PlaceOfDevice(const std::string& device);

// The processor a pinned test of the package runs on without a cpu attribute: the lowest one this
// process may be scheduled on, else the lowest (the component makes the same choice).
std::optional<int> DefaultProcessor(const PackagePlace& package);

// One run of a test: without a processor it runs where the component chooses.
struct TestPlace {
  std::string device;
  std::string test;
  std::optional<int> cpu;
};

// `test` once, or with `eachCpu` and a pinned test of a listed package once per processor of the
// package in ascending number.
std::vector<TestPlace> ExpandTest(const std::string& device, const std::string& test, bool eachCpu);

}  // namespace qvsdiag
