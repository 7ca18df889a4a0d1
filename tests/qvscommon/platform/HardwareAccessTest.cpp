// Checks dvmCheckHardwareAccess: the Linux back end opens the device files under QVS_SYSROOT and
// finds a package's processor in the kernel's topology; the scripted platform says what its file
// states; both judge the health sensors from the sensors themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include "PlatformTestSupport.h"
#include "hostapi/QvsError.h"
#include "hostapi/dvm.h"
#include "qvscommon/platform/linux/LinuxPlatform.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace qvs::test {
namespace {

// Each access answer is flattened into one line of text and compared whole, so a single expected
// string pins the checked and ready flags, the need and the remedy together. The Linux cases build
// a temporary tree and ask a platform made for that one question; the scripted cases write a
// platform XML, load it and ask the result. Several tests add or remove files between two
// questions, so the order of writes and expectations is part of the check. An answer that is ready
// prints its need without a remedy, as in "ready needs /dev/port".
std::string Text(const dvmHardwareAccess& access) {
  return std::string(access.checked ? "" : "unchecked ") + (access.ready ? "ready " : "") +
         "needs " + access.needs + (access.remedy.empty() ? "" : ": " + access.remedy);
}

// Two packages of two processors each; package 1 begins at processor 2.
void WriteTopology(const TemporaryTree& tree) {
  for (int cpu = 0; cpu < 4; ++cpu) {
    tree.Write("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/physical_package_id",
               std::to_string(cpu / 2) + "\n");
  }
}

// Makes a new platform for each question, so files a test has just written count whenever the back
// end looks at them. The variable stays set until the answer is built, which covers both the
// factory and Access.
dvmHardwareAccess LinuxAccess(const TemporaryTree& tree, dvmHardware hardware,
                              std::uint32_t package = 0) {
  ScopedEnvironment sysroot("QVS_SYSROOT", tree.Root().c_str());
  return MakeLinuxPlatform()->Access(hardware, package);
}

// The files of a fixture tree are this user's own, so a file that exists can be opened by root
// and by an ordinary user alike; what is missing reads differently for the two.
TEST(HardwareAccess, LinuxOpensTheDeviceFilesOfThePackagesProcessor) {
  TemporaryTree tree;
  WriteTopology(tree);
  // The remedy depends on the effective user: root is not told to run as root. Building the
  // expected text from the same check lets the test pass for both.
  const bool root = geteuid() == 0;
  const std::string asUser = root ? "" : " and run as root";
  const std::string run = root ? "run" : "run as root";
  // Package 1 starts at processor 2, so the need must name /dev/cpu/2/msr; a back end that took
  // the package number for a processor number would name /dev/cpu/1/msr.
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::msr, 1)),
            "needs /dev/cpu/2/msr: load the msr module" + asUser);
  // An empty file is enough for "ready", since access is judged without a register being read.
  tree.Write("dev/cpu/2/msr", "");
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::msr, 1)), "ready needs /dev/cpu/2/msr");
  // Package 0 goes through processor 0, whose file is still missing, so one package being ready
  // says nothing about another.
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::msr, 0)),
            "needs /dev/cpu/0/msr: load the msr module" + asUser);
  // The topology holds packages 0 and 1 only. With no processor to name, the need falls back to
  // the package number instead of a device path.
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::msr, 2)),
            "needs a processor of package 2: the kernel's topology (/sys/devices/system/cpu) "
            "lists none; mount sysfs");

  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::ioPorts)),
            "needs /dev/port: " + run + " where /dev/port exists (containers usually have none)");
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::cmosClock)),
            "needs /dev/rtc0 or /dev/port: " + run +
                " where /dev/rtc0 or /dev/port exists (containers usually have none)");
  // The port file alone satisfies the clock too. Once rtc0 exists as well, the clock names rtc0,
  // so the files must be added in this order to show the preference.
  tree.Write("dev/port", "");
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::ioPorts)), "ready needs /dev/port");
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::cmosClock)), "ready needs /dev/port");
  tree.Write("dev/rtc0", "");
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::cmosClock)), "ready needs /dev/rtc0");
}

TEST(HardwareAccess, LinuxNeedsWritableFrequencyFilesOnEveryCore) {
  // Without any topology there is no processor to name, so the need is the cpu directory itself;
  // the next tree has processors but no cpufreq and gets cpu0's directory.
  TemporaryTree empty;
  EXPECT_EQ(Text(LinuxAccess(empty, dvmHardware::cpufreq)),
            "needs /sys/devices/system/cpu: this machine offers no frequency control (virtual "
            "machines usually have none)");
  TemporaryTree tree;
  WriteTopology(tree);
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::cpufreq)),
            "needs /sys/devices/system/cpu/cpu0/cpufreq: this machine offers no frequency control "
            "(virtual machines usually have none)");
  for (int cpu = 0; cpu < 4; ++cpu) {
    for (const char* file : {"scaling_governor", "scaling_min_freq", "scaling_max_freq"}) {
      tree.Write("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/" + file, "1\n");
    }
  }
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::cpufreq)),
            "ready needs write access to /sys/devices/system/cpu/cpu0/cpufreq");
  // Removes the last of the twelve files (four processors, three files each). A check that stopped
  // at cpu0, or at the first file of each processor, would still say ready here.
  std::filesystem::remove(tree.Path("sys/devices/system/cpu/cpu3/cpufreq/scaling_max_freq"));
  EXPECT_EQ(Text(LinuxAccess(tree, dvmHardware::cpufreq)),
            "needs write access to /sys/devices/system/cpu/cpu3/cpufreq/scaling_max_freq: this "
            "machine offers no frequency control (virtual machines usually have none)");
}

TEST(HardwareAccess, ScriptedAccessEntriesSayWhatIsPresentAndPermitted) {
  TemporaryTree tree;
  // An attribute left out counts in favour of access: the msr entry of package 1 sets only
  // permitted, and its remedy is "run as root" without loading the module. The first entry sets
  // both to false and gets both remedies.
  auto platform = LoadScriptedPlatform(tree.Write("platform.xml", R"(<platform>
  <access hardware="msr" present="false" permitted="false"/>
  <access hardware="msr" package="1" permitted="false"/>
  <access hardware="ioPorts" permitted="false"/>
  <access hardware="cmosClock" checked="false"/>
  <access hardware="cpufreq" present="false" permitted="false"/>
</platform>)"));
  struct Case {
    dvmHardware hardware;
    std::uint32_t package;
    const char* text;
  };
  // Frequency control that is absent gets no advice to run as root, though its entry denies
  // permission too. An unchecked entry is neither ready nor given a remedy to act on.
  const Case cases[] = {
      {dvmHardware::msr, 0, "needs /dev/cpu/0/msr: load the msr module and run as root"},
      {dvmHardware::msr, 1, "needs /dev/cpu/1/msr: run as root"},
      {dvmHardware::ioPorts, 0, "needs /dev/port: run as root"},
      {dvmHardware::cmosClock, 0,
       "unchecked needs /dev/rtc0 or /dev/port: the platform file says it cannot be checked"},
      {dvmHardware::cpufreq, 0,
       "needs /sys/devices/system/cpu/cpu0/cpufreq: this machine offers no frequency control "
       "(virtual machines usually have none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(platform->Access(c.hardware, c.package)), c.text);
  }
  // A platform file without access entries grants the access. The msr path here takes the package
  // number as it stands, 3 giving /dev/cpu/3/msr.
  auto plain = LoadScriptedPlatform(tree.Write("plain.xml", "<platform/>"));
  EXPECT_EQ(Text(plain->Access(dvmHardware::msr, 3)), "ready needs /dev/cpu/3/msr");
}

TEST(HardwareAccess, SensorsNeedOneOfThePackageWithAReading) {
  TemporaryTree tree;
  // Every call overwrites the same platform.xml and loads it again, so no state passes from one
  // question to the next.
  const auto access = [&](const std::string& content, std::uint32_t package) {
    return Text(LoadScriptedPlatform(tree.Write("platform.xml", content))
                    ->Access(dvmHardware::healthSensors, package));
  };
  // The three numbered sensors answer for packages 0, 1 and 2. A value of 255 and a sensor with no
  // Temperature property both count as no reading, while the entry marked missing does not count
  // as a sensor of package 3.
  const std::string sensors = R"(<platform health="true">
  <sensor zone="3" instance="1"><property name="Temperature" value="40"/></sensor>
  <sensor zone="3" instance="2"><property name="Temperature" value="255"/></sensor>
  <sensor zone="3" instance="3"><property name="Label" value="Package id 2"/></sensor>
  <sensor missing="true"/>
</platform>)";
  EXPECT_EQ(access(sensors, 0), "ready needs a temperature sensor of package 0");
  EXPECT_EQ(access(sensors, 1),
            "needs a temperature sensor of package 1: its sensor gives no "
            "reading");
  EXPECT_EQ(access(sensors, 2),
            "needs a temperature sensor of package 2: its sensor gives no "
            "reading");
  EXPECT_EQ(access(sensors, 3),
            "needs a temperature sensor of package 3: the sensor driver lists "
            "no sensor for this package");
  EXPECT_EQ(access("<platform/>", 0),
            "needs a temperature sensor of package 0: load the coretemp (Intel) or k10temp (AMD) "
            "module (virtual machines have no sensors)");
  // Health is on, yet present="false" decides: the answer is the advice to load a module, not the
  // "lists no sensor" text package 3 got above.
  EXPECT_EQ(access(R"(<platform health="true"><access hardware="healthSensors" present="false"/>
</platform>)",
                   0),
            "needs a temperature sensor of package 0: load the coretemp (Intel) or k10temp (AMD) "
            "module (virtual machines have no sensors)");
}

TEST(HardwareAccess, BrokenAccessEntriesAreRefused) {
  TemporaryTree tree;
  // In order: no hardware named, an unknown hardware name, a value that is no boolean, and an
  // unknown attribute. Loading itself must throw, before Access is ever asked.
  for (const char* content :
       {"<platform><access/></platform>", "<platform><access hardware='msrs'/></platform>",
        "<platform><access hardware='msr' present='maybe'/></platform>",
        "<platform><access hardware='msr' root='1'/></platform>"}) {
    EXPECT_THROW(LoadScriptedPlatform(tree.Write("platform.xml", content)), QvsError) << content;
  }
}

}  // namespace
}  // namespace qvs::test
