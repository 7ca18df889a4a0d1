// Checks the Linux back end against fixture trees under QVS_SYSROOT: registers read at their
// offsets in the device files, the CMOS clock in every register mode, hwmon package sensors, the
// SMT and environment flags, and the affinity calls on the real scheduler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <thread>

#include "PlatformTestSupport.h"
#include "hostapi/dvm.h"
#include "qvscommon/platform/linux/CmosClock.h"
#include "qvscommon/platform/linux/LinuxPlatform.h"

namespace qvs::test {
namespace {

// Fixture files laid out as the kernel lays out /dev and /sys stand in for the hardware, and the
// values the back end returns are compared with bytes worked out by hand. PlatformUnder holds
// QVS_SYSROOT only while the factory runs, so a platform has to keep its root for the reads that
// follow, and the tree has to outlive those reads. The clock decoding is fed registers through a
// callback instead of files, and the environment and affinity tests use the running process
// itself. The last test goes through the free dvm functions to an installed platform.
std::unique_ptr<Platform> PlatformUnder(const std::string& root) {
  ScopedEnvironment sysroot("QVS_SYSROOT", root.c_str());
  return MakeLinuxPlatform();
}

// Places bytes at an offset of a (sparse) file, as a device file would present a register there.
void PlaceAt(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  // Opened without O_TRUNC, so several registers can be placed in one file in turn; the gaps
  // between them read as zeros.
  const int fd = open64(path.c_str(), O_WRONLY | O_CREAT, 0644);
  // A fatal assertion leaves only this helper, and needs it to return void; the calling test
  // carries on.
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite64(fd, bytes.data(), bytes.size(), static_cast<off64_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After a
// short read the rest of the buffer stays zero, so the caller's comparison normally fails as well.
Bytes ReadAt(const std::string& path, std::uint64_t offset, std::size_t size) {
  Bytes bytes(size);
  const int fd = open64(path.c_str(), O_RDONLY);
  EXPECT_EQ(pread64(fd, bytes.data(), size, static_cast<off64_t>(offset)),
            static_cast<ssize_t>(size));
  close(fd);
  return bytes;
}

TEST(LinuxPlatform, MsrsAreEightBytesAtTheirAddressInTheProcessorsMsrFile) {
  TemporaryTree tree;
  const std::string msr = tree.Write("dev/cpu/1/msr", "");
  // The bytes are little-endian with the low half first: 89 00 85 00 gives low 0x00850089, and 01
  // 02 03 04 gives high 0x04030201.
  PlaceAt(msr, 0x1A0, {0x89, 0x00, 0x85, 0x00, 0x01, 0x02, 0x03, 0x04});
  // Beyond 2 GB: the offset must not be cut to 32 bits.
  PlaceAt(msr, 0xC0010015, {0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  auto platform = PlatformUnder(tree.Root());
  std::uint32_t low = 0, high = 0;
  ASSERT_TRUE(platform->ReadMsr(0x1A0, low, high, 1));
  EXPECT_EQ(low, 0x00850089u);
  EXPECT_EQ(high, 0x04030201u);
  ASSERT_TRUE(platform->ReadMsr(0xC0010015, low, high, 1));
  EXPECT_EQ(low, 0x01000010u);
  EXPECT_EQ(high, 0u);
  EXPECT_FALSE(platform->ReadMsr(0x1A0, low, high, 0)) << "no msr file for processor 0";
  // The file ends at 0xC001001D, eight bytes after the start of the second register. A read beyond
  // it returns nothing and must fail, unlike a gap inside the file, which reads as zero.
  EXPECT_FALSE(platform->ReadMsr(0xFFFFFFF0, low, high, 1)) << "past the end of the file";

  // Low comes before high in the arguments and in the file, so 0xAABBCCDD is stored first as DD CC
  // BB AA. The bytes are read back straight from the file, so a matching mistake in ReadMsr could
  // not hide one here.
  ASSERT_TRUE(platform->WriteMsr(0x401, 0xAABBCCDD, 0x11223344, 1));
  EXPECT_EQ(ReadAt(msr, 0x401, 8), (Bytes{0xDD, 0xCC, 0xBB, 0xAA, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_FALSE(platform->WriteMsr(0x401, 0, 0, 7));
}

TEST(LinuxPlatform, PciDwordsComeFromTheDevicesConfigFile) {
  TemporaryTree tree;
  const std::string config = tree.Write("sys/bus/pci/devices/0000:3a:18.3/config", Bytes(256, 0));
  // The last argument of PciConfigDword counts dwords, not bytes: register 0x28 lies at byte 0xA0.
  // The directory name holds bus, device and function in hexadecimal, 3a:18.3.
  PlaceAt(config, 0x28 * 4, {0x78, 0x56, 0x34, 0x12});
  auto platform = PlatformUnder(tree.Root());
  EXPECT_EQ(platform->PciConfigDword(0x3A, 0x18, 3, 0x28), 0x12345678u);
  // A register that really holds zero must come back as zero; all ones is kept for what cannot be
  // read.
  EXPECT_EQ(platform->PciConfigDword(0x3A, 0x18, 3, 0x00), 0u);
  // The file's 256 bytes hold dwords 0x00 to 0x3F, so 0x40 is the first one past the end. Device
  // 0x38 cut to five bits would be 0x18, a device that exists here, so the range has to be checked
  // and not masked.
  const struct {
    std::uint8_t bus, device, function, reg;
    const char* why;
  } unreadable[] = {
      {0x3A, 0x18, 3, 0x40, "past the end of the config file"},
      {0x3A, 0x18, 2, 0x28, "no such function"},
      {0x3A, 0x38, 3, 0x28, "device number above 31"},
      {0x3A, 0x18, 9, 0x28, "function number above 7"},
  };
  for (const auto& c : unreadable) {
    EXPECT_EQ(platform->PciConfigDword(c.bus, c.device, c.function, c.reg), 0xFFFFFFFFu) << c.why;
  }
}

TEST(LinuxPlatform, PortsAreBytesAtTheirNumberInDevPort) {
  TemporaryTree tree;
  // 0x62 bytes cover ports 0x00 to 0x61, which makes 0x61 the last readable one. Port 0x80 is past
  // the end and gives 0xFF, as does a tree with no port file.
  const std::string port = tree.Write("dev/port", Bytes(0x62, 0));
  PlaceAt(port, 0x61, {0x30});
  auto platform = PlatformUnder(tree.Root());
  EXPECT_EQ(platform->PortIn(0x61), 0x30);
  EXPECT_EQ(platform->PortIn(0x80), 0xFF);
  TemporaryTree empty;
  EXPECT_EQ(PlatformUnder(empty.Root())->PortIn(0x61), 0xFF);
}

// One set of clock registers and the time it must decode to. An empty expectation means the
// decoder has to refuse the registers, not return a partly filled time.
struct CmosCase {
  const char* what;
  std::map<std::uint8_t, std::uint8_t> registers;        // an absent register cannot be read
  std::optional<std::array<unsigned char, 7>> expected;  // seconds ... century, BCD
};

TEST(LinuxPlatform, CmosRegistersGiveTheClockInBcdWhateverTheirMode) {
  // The base case that the others vary: register 0x0B holds 0x02, which selects 24 hours and BCD,
  // and register 0x0A shows no update in progress.
  const std::map<std::uint8_t, std::uint8_t> bcd24 = {{0x0A, 0x26}, {0x0B, 0x02}, {0x00, 0x59},
                                                      {0x02, 0x58}, {0x04, 0x23}, {0x07, 0x31},
                                                      {0x08, 0x12}, {0x09, 0x99}, {0x32, 0x19}};
  // Works on a copy, so each case differs from the base only in the registers it names.
  const auto with = [&bcd24](std::map<std::uint8_t, std::uint8_t> changes) {
    auto registers = bcd24;
    for (const auto& [index, value] : changes) registers[index] = value;
    return registers;
  };
  auto without = [&bcd24](std::uint8_t index) {
    auto registers = bcd24;
    registers.erase(index);
    return registers;
  };
  using Time = std::array<unsigned char, 7>;
  // Results are BCD whatever the source. In binary mode the hour 0x80 | 11 has the afternoon bit
  // set, so 11 + 12 = 23 is returned as 0x23. With 12 hours, 0x12 is midnight and becomes 0x00,
  // while 0x92 is 0x80 | 0x12, noon, and stays 0x12. Without a century register the century is
  // 0x20, even for year 0x99. The value 0x5A fails because its low digit is 10, and 0x13 is valid
  // BCD but no month.
  const CmosCase cases[] = {
      {"BCD, 24 hours", bcd24, Time{0x59, 0x58, 0x23, 0x31, 0x12, 0x99, 0x19}},
      {"binary, 12 hours, 11 pm",
       with({{0x0B, 0x04},
             {0x00, 5},
             {0x02, 30},
             {0x04, 0x80 | 11},
             {0x07, 7},
             {0x08, 3},
             {0x09, 24},
             {0x32, 20}}),
       Time{0x05, 0x30, 0x23, 0x07, 0x03, 0x24, 0x20}},
      {"BCD, 12 hours, 12 am", with({{0x0B, 0x00}, {0x04, 0x12}}),
       Time{0x59, 0x58, 0x00, 0x31, 0x12, 0x99, 0x19}},
      {"BCD, 12 hours, 12 pm", with({{0x0B, 0x00}, {0x04, 0x92}}),
       Time{0x59, 0x58, 0x12, 0x31, 0x12, 0x99, 0x19}},
      {"no century register", without(0x32), Time{0x59, 0x58, 0x23, 0x31, 0x12, 0x99, 0x20}},
      {"stuck in the update cycle", with({{0x0A, 0x80}}), std::nullopt},
      {"an unreadable register", without(0x04), std::nullopt},
      {"not BCD", with({{0x00, 0x5A}}), std::nullopt},
      {"month 13", with({{0x08, 0x13}}), std::nullopt},
  };
  for (const CmosCase& c : cases) {
    // The callback reports an absent register as unreadable. It also gives the same value every
    // time, so in the stuck case the update flag never clears and the decoder has to stop waiting
    // by itself.
    const auto time =
        CmosTimeFromRegisters([&c](std::uint8_t index) -> std::optional<std::uint8_t> {
          const auto found = c.registers.find(index);
          if (found == c.registers.end()) return std::nullopt;
          return found->second;
        });
    // Must be fatal: below, the expectation is dereferenced whenever a time was returned, which is
    // valid only if both are present or both absent.
    ASSERT_EQ(time.has_value(), c.expected.has_value()) << c.what;
    if (!time) continue;
    const Time actual{time->seconds, time->minutes, time->hours,  time->dayOfMonth,
                      time->month,   time->year,    time->century};
    EXPECT_EQ(actual, *c.expected) << c.what;
  }
}

TEST(LinuxPlatform, CmosTimeFailsWithoutClockDevices) {
  // With neither an rtc0 nor a port file in the tree, there is no source for the time, and the
  // call must say so by returning false.
  TemporaryTree empty;
  dvmCMOS::CMOSTime time{};
  EXPECT_FALSE(PlatformUnder(empty.Root())->CmosTime(time));
}

// What one listed sensor must show; the temperature is text in whole degrees, as the property
// carries it.
struct SensorExpectation {
  std::uint32_t location;
  const char* label;
  const char* temperature;
};

// Starts a new enumeration on every call, so each call sees the reading of that moment. Names and
// values are copied into strings that outlive the walk. Callers look them up with [], so a
// property that is absent gives an empty string and a failed comparison, not a crash.
std::map<std::string, std::string> PropertiesOf(TemperatureSensor& sensor) {
  std::map<std::string, std::string> properties;
  for (auto walk = sensor.GetProperties(); walk.HasMoreElements();) {
    const PropertyData* property = walk.NextElement();
    properties[property->name] = property->value;
  }
  return properties;
}

TEST(LinuxPlatform, PackageSensorsComeFromCoretempAndK10temp) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // relative to sys/class/hwmon
    bool health;
    std::vector<SensorExpectation> sensors;
  };
  // Input files hold thousandths of a degree, so 39499 becomes 39. Health depends on a known
  // driver being there, not on a package sensor: coretemp with only a core sensor is available and
  // lists nothing. In the last case sorting the directory names as text would put hwmon10 before
  // hwmon9 and swap the two packages.
  const Case cases[] = {
      {"k10temp prefers Tdie to Tctl",
       {{"hwmon3/name", "k10temp\n"},
        {"hwmon3/temp1_label", "Tctl\n"},
        {"hwmon3/temp1_input", "71000\n"},
        {"hwmon3/temp2_label", "Tdie\n"},
        {"hwmon3/temp2_input", "61000\n"}},
       true,
       {{0x23, "Tdie", "61"}}},
      {"k10temp with Tctl only",
       {{"hwmon0/name", "k10temp\n"},
        {"hwmon0/temp1_label", "Tctl\n"},
        {"hwmon0/temp1_input", "39499\n"}},
       true,
       {{0x23, "Tctl", "39"}}},
      {"coretemp without a package sensor",
       {{"hwmon0/name", "coretemp\n"},
        {"hwmon0/temp2_label", "Core 0\n"},
        {"hwmon0/temp2_input", "40000\n"}},
       true,
       {}},
      {"other drivers only",
       {{"hwmon0/name", "acpitz\n"}, {"hwmon0/temp1_input", "30000\n"}},
       false,
       {}},
      {"hwmon10 after hwmon9",
       {{"hwmon10/name", "coretemp\n"},
        {"hwmon10/temp1_label", "Package id 1\n"},
        {"hwmon10/temp1_input", "50000\n"},
        {"hwmon9/name", "coretemp\n"},
        {"hwmon9/temp1_label", "Package id 0\n"},
        {"hwmon9/temp1_input", "40000\n"}},
       true,
       {{0x23, "Package id 0", "40"}, {0x43, "Package id 1", "50"}}},
  };
  for (const Case& c : cases) {
    TemporaryTree tree;
    for (const auto& [file, content] : c.files) tree.Write("sys/class/hwmon/" + file, content);
    auto platform = PlatformUnder(tree.Root());
    EXPECT_EQ(platform->HealthAvailable(), c.health) << c.what;
    DataRepository& sensors = platform->Sensors();
    // Fatal, because the loop below indexes the sensors by the expected count.
    ASSERT_EQ(sensors.GetTemperatureSensorCount(), c.sensors.size()) << c.what;
    for (std::size_t i = 0; i < c.sensors.size(); ++i) {
      TemperatureSensor* sensor = sensors.GetTemperatureSensor(static_cast<unsigned>(i));
      ASSERT_NE(sensor, nullptr) << c.what;
      EXPECT_EQ(sensor->GetLocationCode(), c.sensors[i].location) << c.what;
      auto properties = PropertiesOf(*sensor);
      EXPECT_EQ(properties["Label"], c.sensors[i].label) << c.what;
      EXPECT_EQ(properties["Temperature"], c.sensors[i].temperature) << c.what;
    }
  }
}

// Each k10temp device belongs to the package of the northbridge function it is bound to; without
// such a link, to the package its order among the k10temp devices gives.
TEST(LinuxPlatform, EachK10tempDeviceBelongsToItsOwnPackage) {
  struct Case {
    const char* what;
    std::vector<const char*> links;  // of hwmon0, hwmon1; null: no device link
    std::vector<std::uint32_t> locations;
  };
  // Devices 0x18 and 0x19 on bus 0 are nodes 0 and 1, so the second case swaps the locations
  // although the hwmon order stays the same. In the last case one link has the wrong device number
  // and the other the right one on bus 1; neither counts, and both sensors fall back to their
  // order.
  const Case cases[] = {
      {"northbridge nodes in order", {"0000:00:18.3", "0000:00:19.3"}, {0x23, 0x43}},
      {"northbridge nodes against hwmon order", {"0000:00:19.3", "0000:00:18.3"}, {0x43, 0x23}},
      {"no device links", {nullptr, nullptr}, {0x23, 0x43}},
      {"not a northbridge function", {"0000:00:03.0", "0000:01:18.3"}, {0x23, 0x43}},
  };
  for (const Case& c : cases) {
    TemporaryTree tree;
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      const std::string device = "sys/class/hwmon/hwmon" + std::to_string(i);
      tree.Write(device + "/name", "k10temp\n");
      tree.Write(device + "/temp1_label", "Tctl\n");
      tree.Write(device + "/temp1_input", std::to_string(40000 + 1000 * i) + "\n");
      if (c.links[i]) {
        // The link's target is not created in the tree, so the address has to come from the text
        // of the link; following it would find nothing.
        std::filesystem::create_directory_symlink(std::string("../../../") + c.links[i],
                                                  tree.Path(device + "/device"));
      }
    }
    auto platform = PlatformUnder(tree.Root());
    DataRepository& sensors = platform->Sensors();
    ASSERT_EQ(sensors.GetTemperatureSensorCount(), c.locations.size()) << c.what;
    // The sensors stay listed in hwmon order; only the package in their location code follows the
    // link.
    for (std::size_t i = 0; i < c.locations.size(); ++i) {
      EXPECT_EQ(sensors.GetTemperatureSensor(static_cast<unsigned>(i))->GetLocationCode(),
                c.locations[i])
          << c.what << ", hwmon" << i;
    }
  }
}

TEST(LinuxPlatform, AnEnumerationKeepsTheTemperatureOfItsOwnMoment) {
  TemporaryTree tree;
  tree.Write("sys/class/hwmon/hwmon0/name", "coretemp\n");
  tree.Write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  tree.Write("sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  auto platform = PlatformUnder(tree.Root());
  TemperatureSensor& sensor = *platform->Sensors().GetTemperatureSensor(0);
  // Made before the file changes but read after it. The old value 45 shows that the reading is
  // taken when the enumeration is created, not when NextElement is called; it also needs the
  // temperature to be the first property.
  auto earlier = sensor.GetProperties();
  tree.Write("sys/class/hwmon/hwmon0/temp1_input", "84000\n");
  EXPECT_EQ(PropertiesOf(sensor)["Temperature"], "84");
  EXPECT_EQ(earlier.NextElement()->value, "45");
}

// Two threads walking one sensor's properties while its reading changes; the race detectors of
// the test script watch this one.
TEST(LinuxPlatform, TwoThreadsReadOneSensorsPropertiesTogether) {
  TemporaryTree tree;
  tree.Write("sys/class/hwmon/hwmon0/name", "k10temp\n");
  tree.Write("sys/class/hwmon/hwmon0/temp1_label", "Tdie\n");
  tree.Write("sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  auto platform = PlatformUnder(tree.Root());
  TemperatureSensor& sensor = *platform->Sensors().GetTemperatureSensor(0);
  // Each walker fills its own vector, so the sensor and the platform behind it are all that the
  // two walkers share.
  auto walk = [&sensor](std::vector<std::string>& seen) {
    for (int i = 0; i < 50; ++i) seen.push_back(PropertiesOf(sensor)["Temperature"]);
  };
  std::vector<std::string> first, second;
  // std::thread copies its arguments; without std::ref the values would not reach this vector.
  std::thread other(walk, std::ref(second));
  std::thread writer([&tree] {
    for (int i = 0; i < 20; ++i) {
      tree.Write("sys/class/hwmon/hwmon0/temp1_input", i % 2 ? "45000\n" : "83000\n");
    }
  });
  walk(first);
  // Both threads must have ended before the vectors are read and before the platform and the tree
  // go away.
  other.join();
  writer.join();
  for (const auto* seen : {&first, &second}) {
    for (const std::string& value : *seen) {
      // A file caught while it is rewritten reads as no reading.
      EXPECT_TRUE(value == "45" || value == "83" || value == "255") << value;
    }
  }
}

TEST(LinuxPlatform, FreshReadingsRereadTheSensorFile) {
  TemporaryTree tree;
  tree.Write("sys/class/hwmon/hwmon0/name", "coretemp\n");
  tree.Write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  const std::string input = tree.Write("sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  auto platform = PlatformUnder(tree.Root());
  DataRepository& sensors = platform->Sensors();
  // The status starts at a value other than the expected 0, so the check below proves that the
  // call wrote it.
  std::uint8_t temperature = 0, status = 0xEE;
  ASSERT_TRUE(sensors.ReadTemperature(0, temperature, status));
  EXPECT_EQ(temperature, 45);
  EXPECT_EQ(status, 0);
  // 83600 rounds up to 84; cutting off the fraction would give 83. The direct reading and the
  // property must agree on this.
  tree.Write("sys/class/hwmon/hwmon0/temp1_input", "83600\n");
  ASSERT_TRUE(sensors.ReadTemperature(0, temperature, status));
  EXPECT_EQ(temperature, 84);
  EXPECT_EQ(PropertiesOf(*sensors.GetTemperatureSensor(0))["Temperature"], "84");
  // The sensor stays listed after its file is gone. The direct read then returns false, while the
  // property, which has no way to fail, shows 255.
  std::remove(input.c_str());
  EXPECT_FALSE(sensors.ReadTemperature(0, temperature, status));
  EXPECT_EQ(PropertiesOf(*sensors.GetTemperatureSensor(0))["Temperature"], "255");
  // Index 1 is just past the only sensor: the read returns false and the lookup gives null, with
  // no exception from either.
  EXPECT_FALSE(sensors.ReadTemperature(1, temperature, status));
  EXPECT_EQ(sensors.GetTemperatureSensor(1), nullptr);
}

TEST(LinuxPlatform, FixtureMachineHasHealthAndSmt) {
  auto platform = PlatformUnder(Fixture("sysroot/two-packages"));
  EXPECT_TRUE(platform->HealthAvailable());
  EXPECT_TRUE(platform->HyperthreadingEnabled());
  DataRepository& sensors = platform->Sensors();
  ASSERT_EQ(sensors.GetTemperatureSensorCount(), 2u);
  // The second sensor carries the same location code as the one labelled "Package id 1" in the
  // hwmon cases above.
  EXPECT_EQ(sensors.GetTemperatureSensor(1)->GetLocationCode(), 0x43u);
  EXPECT_EQ(PropertiesOf(*sensors.GetTemperatureSensor(1))["Temperature"], "52");
}

TEST(LinuxPlatform, EachOnlineProcessorBelongsToItsPhysicalPackage) {
  auto platform = PlatformUnder(Fixture("sysroot/two-packages"));
  std::vector<std::pair<std::uint32_t, std::int32_t>> placements;
  // The list is compared in full and in order, so a missing, extra or reordered processor fails
  // the test.
  for (const dvmProcessorPackage& entry : platform->ProcessorPackages()) {
    placements.emplace_back(entry.processor, entry.package);
  }
  // cpu8 is offline; the siblings of each package come after every first thread.
  EXPECT_EQ(placements, (std::vector<std::pair<std::uint32_t, std::int32_t>>{
                            {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 1}, {7, 1}}));
  // A root that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(PlatformUnder(Fixture("sysroot/no-such-tree"))->ProcessorPackages().empty());
}

TEST(LinuxPlatform, HyperthreadingFollowsSmtActive) {
  // The null entry writes no file at all, which must read as SMT being off.
  const std::pair<const char*, bool> cases[] = {{"1\n", true}, {"0\n", false}, {nullptr, false}};
  for (const auto& [content, enabled] : cases) {
    TemporaryTree tree;
    if (content) tree.Write("sys/devices/system/cpu/smt/active", content);
    EXPECT_EQ(PlatformUnder(tree.Root())->HyperthreadingEnabled(), enabled)
        << (content ? content : "no file");
  }
}

TEST(LinuxPlatform, FactoryAndBootMediumFlagsComeFromTheEnvironment) {
  struct Case {
    const char* factory;
    const char* diagsCD;
    bool isFactory;
    bool isDiagsCD;
  };
  // Only the exact text "1" switches a flag on; "yes" and "true" leave it off, as does an unset
  // variable. The last case sets one variable without the other to show that the flags are
  // independent.
  const Case cases[] = {{"1", "1", true, true},
                        {"0", nullptr, false, false},
                        {"yes", "true", false, false},
                        {nullptr, "1", false, true}};
  for (const Case& c : cases) {
    ScopedEnvironment factory("QVS_FACTORY", c.factory);
    ScopedEnvironment diagsCD("QVS_DIAGS_CD", c.diagsCD);
    // Made inside the loop, after both variables are set, so each case gets a platform that has
    // seen its own environment.
    auto platform = MakeLinuxPlatform();
    EXPECT_EQ(platform->Factory(), c.isFactory) << (c.factory ? c.factory : "unset");
    EXPECT_EQ(platform->DiagsCD(), c.isDiagsCD) << (c.diagsCD ? c.diagsCD : "unset");
  }
}

// Runs on its own thread so the pinning does not outlive the test.
TEST(LinuxPlatform, PinningAThreadDoesNotShrinkTheAvailabilityMask) {
  std::thread([] {
    auto platform = MakeLinuxPlatform();
    ASSERT_TRUE(platform->AffinityAvailable());
    const std::uint32_t available = platform->CpuAvailMask();
    // Has to be fatal: __builtin_ctz is undefined for zero. In this lambda it ends only the
    // lambda, and join still follows.
    ASSERT_NE(available, 0u);
    EXPECT_EQ(platform->TaskAffinity(), available);
    // The lowest set bit is a processor this thread may use: a mask of binary 1100 gives 2, and
    // the thread is pinned with mask 4. Assuming processor 0 would fail where the process is not
    // allowed to run on it.
    const int lowest = __builtin_ctz(available);
    ASSERT_TRUE(platform->SetTaskAffinity(1u << lowest));
    EXPECT_EQ(platform->TaskAffinity(), 1u << lowest);
    EXPECT_EQ(platform->CurrentCpu(), lowest);
    // The pinned thread now has a single bit in its own affinity, yet the availability mask must
    // still show every processor found before the pinning.
    EXPECT_EQ(platform->CpuAvailMask(), available);
    // An empty mask would leave the thread nowhere to run, so it is refused.
    EXPECT_FALSE(platform->SetTaskAffinity(0));
  }).join();
}

TEST(LinuxPlatform, DvmFunctionsReachTheInstalledPlatform) {
  TemporaryTree tree;
  tree.Write("dev/port", Bytes(0x62, 0x5A));
  // Declared after the tree, so it is destroyed first and the installed platform never outlives
  // its files.
  ScopedPlatform installed(PlatformUnder(tree.Root()));
  // The free functions take no platform argument, so 0x5A can only have come through the installed
  // one. The tree holds nothing but the port file, so the PCI, MSR and health calls below must
  // each give their failure value.
  EXPECT_EQ(dvmIoportinb(0x61), 0x5A);
  EXPECT_EQ(dvmGetPciConfigDWORD(0, 0, 0, 0), 0xFFFFFFFFu);
  std::uint32_t low = 0;
  EXPECT_FALSE(dvmReadMsrByProcessor(0x10, &low, nullptr, 0));
  EXPECT_FALSE(dvmIsHealthAvailable());
}

}  // namespace
}  // namespace qvs::test
