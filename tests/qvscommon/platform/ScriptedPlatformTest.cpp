// Checks the scripted platform through the dvm* functions: every scripted item reads back, the
// sequences advance (also under concurrent readers), scripted failures fail, MSR writes are
// and affinity requests recorded in memory and in their log files, packages list their processors,
// each thread keeps its own simulated affinity, and broken
// platform files are rejected with the file and the fault named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "PlatformTestSupport.h"
#include "hostapi/QvsError.h"
#include "hostapi/dvm.h"
#include "qvscommon/platform/FileReading.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"
#include "qvscommon/platform/smbios/SmbiosDecoder.h"

namespace qvs::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Loads a platform file from the fixtures tree. LoadScriptedPlatform reports a bad or missing file
// by throwing QvsError, so a damaged fixture ends the test with an exception instead of handing it
// a null platform.
std::unique_ptr<ScriptedPlatform> LoadFixture(const std::string& name) {
  return LoadScriptedPlatform(Fixture("platforms/" + name));
}

// The file name is fixed, so a second call on the same tree overwrites the first file. The name
// matters elsewhere: one broken-file case names platform.xml as its own SMBIOS table, and the
// QVS_PLATFORM failure test matches it in the message.
std::string PlatformFile(const TemporaryTree& tree, const std::string& content) {
  return tree.Write("platform.xml", content);
}

// Relative names inside the script, such as log files and SMBIOS tables, resolve beside
// platform.xml and so land in the tree. Declare the tree before the ScopedPlatform: locals are
// destroyed in reverse order, so the platform goes before its directory is removed.
std::unique_ptr<ScriptedPlatform> LoadText(const TemporaryTree& tree, const std::string& content) {
  return LoadScriptedPlatform(PlatformFile(tree, content));
}

// Reads and writes are tried per processor, because the same MSR may answer on one processor and
// fail on another: 0x409 reads on processor 0 but not on 1. The write at the end changes what
// 0x409 reads, so it has to come after the table of reads.
TEST(ScriptedPlatform, MsrValuesAndFailuresFollowTheScript) {
  ScopedPlatform installed(LoadFixture("sensors-msr.xml"));
  struct Read {
    std::uint32_t msr, processor;
    bool succeeds;
    std::uint32_t low, high;
  };
  // Where a read is to fail, the zeros for low and high are placeholders and are not compared.
  const Read reads[] = {
      {0x179, 0, true, 6, 0},  {0x179, 2, true, 6, 0},  {0x409, 0, true, 0x135, 0x80000000},
      {0x409, 1, false, 0, 0},                           // not scripted there
      {0x40D, 1, false, 0, 0}, {0x179, 3, false, 0, 0},  // processor 3 fails all
  };
  for (const Read& r : reads) {
    // The start values differ from every expected result, so a read that reports success without
    // filling its outputs is caught.
    std::uint32_t low = 0xDEAD, high = 0xBEEF;
    EXPECT_EQ(dvmReadMsrByProcessor(r.msr, &low, &high, r.processor), r.succeeds)
        << std::hex << r.msr << " on " << r.processor;
    if (r.succeeds) {
      EXPECT_EQ(low, r.low) << std::hex << r.msr;
      EXPECT_EQ(high, r.high) << std::hex << r.msr;
    }
  }
  // MSR 0x404 refuses writes on processors 0 and 2, while 0x400 accepts one on processor 0. On
  // processor 3 even 0x400 fails, as the reads there do.
  const struct {
    std::uint32_t msr, processor;
    bool succeeds;
  } writes[] = {{0x400, 0, true}, {0x404, 0, false}, {0x404, 2, false}, {0x400, 3, false}};
  for (const auto& w : writes) {
    EXPECT_EQ(dvmWriteMsrByProcessor(w.msr, 0xFFFFFFFF, 0xFFFFFFFF, w.processor), w.succeeds)
        << std::hex << w.msr << " on " << w.processor;
  }
  // Clearing the error status sticks: the next read gives what was written.
  ASSERT_TRUE(dvmWriteMsrByProcessor(0x409, 0, 0, 0));
  // Starting from 1 shows that the zeros come from the read. Earlier in this test the same
  // register gave 0x135 and 0x80000000.
  std::uint32_t low = 1, high = 1;
  ASSERT_TRUE(dvmReadMsrByProcessor(0x409, &low, &high, 0));
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 0u);
}

TEST(ScriptedPlatform, PciPortsAndClockFollowTheScript) {
  ScopedPlatform installed(LoadFixture("sensors-msr.xml"));
  // Register 0x28 has a scripted value. Its neighbour 0x29 answers with all ones, the same answer
  // an empty script gives for a PCI read.
  EXPECT_EQ(dvmGetPciConfigDWORD(0, 0x18, 3, 0x28), 0xFFu);
  EXPECT_EQ(dvmGetPciConfigDWORD(0, 0x18, 3, 0x29), 0xFFFFFFFFu);

  // Each list is long enough to show what follows the end of a sequence. Port 0x61 alternates with
  // a period of two, so its third read is the first value again; port 0x80 reaches 3 on the third
  // read and stays there.
  const std::pair<std::uint16_t, std::vector<int>> ports[] = {
      {0x61, {0x00, 0x10, 0x00, 0x10, 0x00}},  // repeats
      {0x80, {1, 2, 3, 3, 3}},                 // keeps the last
      {0x70, {0xFF, 0xFF}},                    // not scripted
  };
  for (const auto& [port, expected] : ports) {
    // The reads are gathered first and compared as a whole, so a failure prints the entire
    // sequence and shows where it went astray.
    std::vector<int> read;
    for (std::size_t i = 0; i < expected.size(); ++i) read.push_back(dvmIoportinb(port));
    EXPECT_EQ(read, expected) << "port " << std::hex << port;
  }

  using Time = std::array<unsigned char, 7>;
  // The bytes are binary-coded decimal, from seconds up to century: the first entry is 2024-02-29
  // 23:59:59 and the second 2024-03-01 00:00:01. An empty entry is a read that must fail; the
  // second one shows that the failure, as the last step, stays in force.
  const std::optional<Time> clock[] = {Time{0x59, 0x59, 0x23, 0x29, 0x02, 0x24, 0x20},
                                       Time{0x01, 0x00, 0x00, 0x01, 0x03, 0x24, 0x20}, std::nullopt,
                                       std::nullopt};
  for (const auto& expected : clock) {
    dvmCMOS::CMOSTime time{};
    // Each call moves the clock on by one entry, so exactly one call is made per expected entry.
    // After an expected failure there is no time to compare, hence the early continue.
    ASSERT_EQ(GetCmosTime(time), expected.has_value());
    if (!expected) continue;
    EXPECT_EQ((Time{time.seconds, time.minutes, time.hours, time.dayOfMonth, time.month, time.year,
                    time.century}),
              *expected);
  }
}

// The script has three sensors of different kinds: index 0 works, index 1 is counted but has no
// object, and index 2 has an object but cannot be read. Indexes keep their positions, so the
// missing sensor in the middle does not shift the third one down.
TEST(ScriptedPlatform, SensorsGivePropertiesAndFreshReadings) {
  ScopedPlatform installed(LoadFixture("sensors-msr.xml"));
  DataRepository* sensors = getFacade();
  ASSERT_EQ(sensors->GetTemperatureSensorCount(), 3u);
  TemperatureSensor* first = sensors->GetTemperatureSensor(0);
  ASSERT_NE(first, nullptr);
  // The code holds the zone in the low five bits and the instance above them. Zone 3, instance 1
  // gives 3 + 32 = 35; the third sensor, instance 2, gives 3 + 64 = 67. A script may not use zone
  // 32, which would spill into the instance bits.
  EXPECT_EQ(first->GetLocationCode(), 3u | 1u << 5);
  std::vector<std::pair<std::string, std::string>> properties;
  // Names and values are copied into a vector instead of a map, so the order of the properties and
  // any duplicate are checked too.
  for (auto walk = first->GetProperties(); walk.HasMoreElements();) {
    const PropertyData* property = walk.NextElement();
    properties.emplace_back(property->name, property->value);
  }
  EXPECT_EQ(properties, (std::vector<std::pair<std::string, std::string>>{
                            {"Temperature", "78"}, {"Label", "Package id 0"}}));
  // The Temperature property above says 78, yet these reads give 70 and then 83, so a reading does
  // not simply repeat the property. The third read shows that the last reading is kept.
  const std::pair<int, int> readings[] = {{70, 0}, {83, 1}, {83, 1}};
  for (const auto& [expectedTemperature, expectedStatus] : readings) {
    std::uint8_t temperature = 0, status = 0;
    ASSERT_TRUE(sensors->ReadTemperature(0, temperature, status));
    EXPECT_EQ(temperature, expectedTemperature);
    EXPECT_EQ(status, expectedStatus);
  }
  std::uint8_t temperature = 0, status = 0;
  // Index 1 is within the count of 3 but yields a null pointer, so callers must check for null
  // even for a valid index. Index 3, tried last, is just past the end and must fail as well.
  EXPECT_EQ(sensors->GetTemperatureSensor(1), nullptr);
  EXPECT_FALSE(sensors->ReadTemperature(1, temperature, status));
  ASSERT_NE(sensors->GetTemperatureSensor(2), nullptr);
  EXPECT_EQ(sensors->GetTemperatureSensor(2)->GetLocationCode(), 3u | 2u << 5);
  EXPECT_FALSE(sensors->ReadTemperature(2, temperature, status));
  EXPECT_FALSE(sensors->ReadTemperature(3, temperature, status));
}

// The factory, health and hyperthreading flags are on and the diagnostics CD flag is off, so a
// script that was ignored would show. The mask 0xF stands for processors 0 to 3.
TEST(ScriptedPlatform, FlagsAndAffinityFollowTheScript) {
  ScopedPlatform installed(LoadFixture("sensors-msr.xml"));
  EXPECT_TRUE(dvmIsFactory());
  EXPECT_FALSE(dvmIsDiagsCD());
  EXPECT_TRUE(dvmIsHealthAvailable());
  EXPECT_TRUE(dvmIsHyperthreadingEnabled());
  EXPECT_TRUE(dvmCheckAffinityAvailability());
  EXPECT_EQ(dvmGetCpuAvailMask(), 0xFu);
}

// The second ScopedPlatform replaces the first while that one is still in scope. This works
// because each destructor installs null, which may be done twice.
TEST(ScriptedPlatform, SmbiosComesInlineOrFromABinaryTable) {
  ScopedPlatform inlineSmbios(LoadFixture("two-sockets.xml"));
  XmlObject twoSockets(dvmGetSmbiosInfo());
  const auto processors = Structures(twoSockets, "4");
  ASSERT_EQ(processors.size(), 2u);
  EXPECT_EQ(PropertyValue(*processors[1], "socketPopulated"), "true");
  // Follows the reference from the second processor to its L2 cache by handle. If the property
  // were missing, PropertyValue would give the absent marker, which matches no handle, and the
  // count would be 0.
  EXPECT_EQ(twoSockets
                .FindMatchingObjects("structure[@type='7'][@handle='" +
                                     PropertyValue(*processors[1], "l2cache") + "']")
                .size(),
            1u);

  ScopedPlatform fromTable(LoadFixture("unpopulated-first.xml"));
  const std::string capture = Fixture("smbios/amd-unpopulated-first/");
  // The decoder returns an optional, and an empty one is unequal to any string. The comparison
  // therefore also fails if the decoder refuses the capture.
  EXPECT_EQ(dvmGetSmbiosInfo(), DecodeSmbiosTables(ReadBinary(capture + "smbios_entry_point"),
                                                   ReadBinary(capture + "DMI")));
}

// Pins down the defaults that other scripts build on. Reads of MSRs and the clock fail, PCI and
// port reads give all ones, and the SMBIOS document is an empty root.
TEST(ScriptedPlatform, AnEmptyScriptAnswersLikeAMachineWithoutHardware) {
  TemporaryTree tree;
  ScopedPlatform installed(LoadText(tree, "<platform/>"));
  std::uint32_t low = 0, high = 0;
  EXPECT_FALSE(dvmReadMsrByProcessor(0x10, &low, &high, 0));
  // Unlike the read above, a write to an MSR the script does not mention succeeds.
  EXPECT_TRUE(dvmWriteMsrByProcessor(0x10, 1, 2, 0));
  EXPECT_EQ(dvmGetPciConfigDWORD(0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(dvmIoportinb(0x61), 0xFF);
  dvmCMOS::CMOSTime time{};
  EXPECT_FALSE(GetCmosTime(time));
  XmlObject smbios(dvmGetSmbiosInfo());
  EXPECT_EQ(smbios.name, "smbios");
  EXPECT_TRUE(smbios.GetChildren().empty());
  EXPECT_EQ(getFacade()->GetTemperatureSensorCount(), 0u);
  EXPECT_FALSE(dvmIsFactory() || dvmIsDiagsCD() || dvmIsHealthAvailable() ||
               dvmIsHyperthreadingEnabled());
  EXPECT_TRUE(dvmCheckAffinityAvailability());
  // Without an affinity element there is one available processor, number 0, and the calling thread
  // is reported as running on it.
  EXPECT_EQ(dvmGetCpuAvailMask(), 1u);
  EXPECT_EQ(dvmGetCurrentCPU(), 0);
}

TEST(ScriptedPlatform, MsrWritesAreRecordedAndLogged) {
  TemporaryTree tree;
  // The log name is relative and is taken from the directory of the platform file, which is why
  // the test finds it in the tree. The failWrite entry covers processor 1 alone.
  auto platform = LoadText(tree,
                           "<platform msrLog='writes.log'>"
                           "<msr processor='1' address='0x401' failWrite='true'/>"
                           "</platform>");
  // Taken before the move, because installing hands over ownership and leaves the unique_ptr null.
  // The object itself stays where it is, so the reference is good as long as the platform remains
  // installed.
  ScriptedPlatform& scripted = *platform;
  ScopedPlatform installed(std::move(platform));
  // The results are ignored here since the record must hold them. MSR 0x401 is written on both
  // processors: the script refuses it on 1 and lets it pass on 0.
  dvmWriteMsrByProcessor(0x400, 0xFFFFFFFF, 0xFFFFFFFF, 1);
  dvmWriteMsrByProcessor(0x401, 0, 0, 1);
  dvmWriteMsrByProcessor(0x401, 0, 0x80000000, 0);
  const auto writes = scripted.MsrWrites();
  // Has to be an ASSERT: the loop below runs over the recorded writes and indexes an array of
  // three.
  ASSERT_EQ(writes.size(), 3u);
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bool> expected[] = {
      {1, 0x400, 0xFFFFFFFF, 0xFFFFFFFF, true},
      {1, 0x401, 0, 0, false},
      {0, 0x401, 0, 0x80000000, true}};
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(std::make_tuple(writes[i].processor, writes[i].msr, writes[i].low, writes[i].high,
                              writes[i].succeeded),
              expected[i])
        << "write " << i;
  }
  std::ifstream log(tree.Path("writes.log"));
  std::stringstream text;
  text << log.rdbuf();
  // The platform is still installed at this point, so each line must reach the file when the write
  // is made and not at destruction. Refused writes are logged too, with the values that were asked
  // for.
  EXPECT_EQ(text.str(),
            "processor=1 msr=0x00000400 low=0xFFFFFFFF high=0xFFFFFFFF result=ok\n"
            "processor=1 msr=0x00000401 low=0x00000000 high=0x00000000 result=failed\n"
            "processor=0 msr=0x00000401 low=0x00000000 high=0x80000000 result=ok\n");
}

TEST(ScriptedPlatform, EachThreadKeepsItsOwnTaskMask) {
  TemporaryTree tree;
  ScopedPlatform installed(LoadText(tree, "<platform><affinity mask='0xF'/></platform>"));
  // Counts the threads that have set their mask and serves as a barrier. With a mask shared
  // between threads, the later call would overwrite the earlier one and one of the checks would
  // fail.
  std::atomic<int> pinned{0};
  // The simulated current processor is the lowest one in the mask: 0x2 gives 1, and 0xC, which is
  // processors 2 and 3, gives 2. The checks are EXPECTs on purpose: an ASSERT that returned before
  // the increment would leave the other thread spinning for ever.
  const auto pinAndCheck = [&pinned](std::uint32_t mask, int expectedCpu) {
    EXPECT_TRUE(dvmSetTaskAffinity(mask));
    ++pinned;
    // Both threads hold their masks at the same time before either checks.
    while (pinned.load() < 2) std::this_thread::yield();
    EXPECT_EQ(dvmGetTaskAffinity(), mask);
    EXPECT_EQ(dvmGetCurrentCPU(), expectedCpu);
  };
  std::thread first(pinAndCheck, 0x2u, 1);
  std::thread second(pinAndCheck, 0xCu, 2);
  first.join();
  second.join();
  EXPECT_EQ(dvmGetTaskAffinity(), 0xFu) << "a thread that never set a mask";
  EXPECT_EQ(dvmGetCurrentCPU(), 0);
  // A new thread starts with the full mask, whatever other threads have set. Asking for 0x10 alone
  // names processor 4, which is not available, so the call fails and the mask stays 0xF. Asking
  // for 0x31 names processors 0, 4 and 5, and 0x31 & 0xF leaves 0x1.
  std::thread([] {
    EXPECT_FALSE(dvmSetTaskAffinity(0x10)) << "no available processor";
    EXPECT_EQ(dvmGetTaskAffinity(), 0xFu);
    EXPECT_TRUE(dvmSetTaskAffinity(0x31));
    EXPECT_EQ(dvmGetTaskAffinity(), 0x1u) << "cut down to the available processors";
  }).join();
}

TEST(ScriptedPlatform, AffinityAnswersCanBeScripted) {
  // One affinity element and the answers it must produce. The task mask is read before mask 0x2 is
  // requested, the current processor after it.
  struct Case {
    const char* affinity;
    bool available;
    std::uint32_t taskMask;
    bool setsMaskTwo;
    int currentAfterSet;
  };
  // The attributes act separately. An unreadable mask reads as 0 yet can still be set, moving the
  // thread to processor 1; an unsettable one reads normally and leaves the thread on 0. A scripted
  // currentCpu overrides the mask, even with 7, which is outside 0x3, or with -1.
  const Case cases[] = {
      {"<affinity available='false' mask='0x3'/>", false, 0x3, false, 0},
      {"<affinity readable='false' mask='0x3'/>", true, 0, true, 1},
      {"<affinity settable='false' mask='0x3'/>", true, 0x3, false, 0},
      {"<affinity currentCpu='-1' mask='0x3'/>", true, 0x3, true, -1},
      {"<affinity currentCpu='7' mask='0x3'/>", true, 0x3, true, 7},
  };
  for (const Case& c : cases) {
    TemporaryTree tree;
    ScopedPlatform installed(
        LoadText(tree, std::string("<platform>") + c.affinity + "</platform>"));
    // Each case runs in a thread of its own, because the task mask belongs to the thread and one
    // set by an earlier case must not be carried over.
    std::thread([&c] {
      EXPECT_EQ(dvmCheckAffinityAvailability(), c.available) << c.affinity;
      EXPECT_EQ(dvmGetTaskAffinity(), c.taskMask) << c.affinity;
      EXPECT_EQ(dvmSetTaskAffinity(0x2), c.setsMaskTwo) << c.affinity;
      EXPECT_EQ(dvmGetCurrentCPU(), c.currentAfterSet) << c.affinity;
    }).join();
  }
}

// The port alternates between a value without bit 0x10 and one with it. If every read takes
// exactly one step, 4 * 2000 = 8000 reads see the bit 4000 times in whatever order the threads
// run. The total must stay even for the half to be exact.
TEST(ScriptedPlatform, SequencesAdvanceOncePerReadUnderConcurrentReaders) {
  TemporaryTree tree;
  ScopedPlatform installed(
      LoadText(tree, "<platform><port address='0x61' values='0x00 0x10'/></platform>"));
  constexpr int kThreads = 4;
  constexpr int kReads = 2000;
  std::atomic<int> set{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&set] {
      for (int i = 0; i < kReads; ++i) set += (dvmIoportinb(0x61) & 0x10) ? 1 : 0;
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(set.load(), kThreads * kReads / 2);
}

// Turns the package list into pairs, which compare and print readily, and keeps the order in which
// the platform returns the entries.
std::vector<std::pair<std::uint32_t, std::int32_t>> Placements() {
  std::vector<std::pair<std::uint32_t, std::int32_t>> placements;
  for (const dvmProcessorPackage& entry : dvmGetProcessorPackages()) {
    placements.emplace_back(entry.processor, entry.package);
  }
  return placements;
}

TEST(ScriptedPlatform, PackagesListTheirProcessorsAndDefaultToOnePerProcessor) {
  TemporaryTree tree;
  {
    // The inner block removes this platform before the next one is loaded from the same, rewritten
    // file. The list '2 6-7' means processors 2, 6 and 7. The result is ordered by processor
    // although package 1 comes first in the script.
    ScopedPlatform installed(LoadText(tree,
                                      "<platform><package id='1' processors='2 6-7'/>"
                                      "<package id='0' processors='0-1'/></platform>"));
    EXPECT_EQ(Placements(), (std::vector<std::pair<std::uint32_t, std::int32_t>>{
                                {0, 0}, {1, 0}, {2, 1}, {6, 1}, {7, 1}}));
  }
  ScopedPlatform installed(LoadText(tree, "<platform><affinity mask='0x5'/></platform>"));
  // Mask 0x5 is processors 0 and 2. Each becomes a package whose number is that of the processor,
  // so the second package is 2 and not 1.
  EXPECT_EQ(Placements(), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{0, 0}, {2, 2}}))
      << "each processor of the mask a package of its own";
}

TEST(ScriptedPlatform, AffinityRequestsAreRecordedAndLogged) {
  TemporaryTree tree;
  auto platform =
      LoadText(tree, "<platform affinityLog='affinity.log'><affinity mask='0x3'/></platform>");
  // As in the MSR test, the reference is taken before ownership moves to the installed platform.
  ScriptedPlatform& scripted = *platform;
  ScopedPlatform installed(std::move(platform));
  EXPECT_TRUE(dvmSetTaskAffinity(0x2));
  EXPECT_FALSE(dvmSetTaskAffinity(0x10)) << "outside the available processors";
  const auto requests = scripted.AffinityRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The record keeps the mask as requested together with the outcome, so the refused 0x10 appears
  // in full.
  EXPECT_EQ(std::make_pair(requests[0].mask, requests[0].succeeded), std::make_pair(0x2u, true));
  EXPECT_EQ(std::make_pair(requests[1].mask, requests[1].succeeded), std::make_pair(0x10u, false));
  std::ifstream log(tree.Path("affinity.log"));
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str(), "mask=0x00000002 result=ok\nmask=0x00000010 result=failed\n");
}

TEST(ScriptedPlatform, BrokenPlatformFilesNameTheFileAndTheFault) {
  // The fault is a fragment of the message, not all of it; the path is checked separately.
  struct Case {
    const char* content;  // null: the file does not exist
    const char* fault;
  };
  // Several cases sit just past a limit: 0x100000000 is one more than 32 bits hold, and 0x100 one
  // more than a byte. The <msrr> case starts on its own line to prove that line numbers are
  // counted. Changing the wording of a message in the reader means changing it here.
  const Case cases[] = {
      {nullptr, "cannot be read"},
      {"<platform", "not XML"},
      {"<machine/>", "the root element is <machine>, expected <platform>"},
      {"<platform>\n  <msrr/>\n</platform>", "line 2: unknown element <msrr>"},
      {"<platform>text</platform>", "unexpected text in <platform>"},
      {"<platform><msr adress='1'/></platform>", "unknown attribute adress on <msr>"},
      {"<platform><msr address='0x1A'>5</msr></platform>", "<msr> takes no content"},
      {"<platform><msr address='0xZZ'/></platform>", "<msr> address=\"0xZZ\": not a number"},
      {"<platform><msr address='0x100000000'/></platform>",
       "address=\"0x100000000\": out of range"},
      {"<platform><msr processor='-1'/></platform>", "processor=\"-1\": out of range"},
      {"<platform factory='yes'/>", "<platform> factory=\"yes\": not true or false"},
      {"<platform><pci bus='0' device='32' function='0' register='0' value='0'/></platform>",
       "<pci> device=\"32\": out of range"},
      {"<platform><pci bus='0' device='1' function='0' value='0'/></platform>",
       "<pci> needs register"},
      {"<platform><port address='0x61' values='0x10 0x100'/></platform>", "0x100 is out of range"},
      {"<platform><port address='0x61' values=' '/></platform>", "no values"},
      {"<platform><port address='0x61' values='1' then='again'/></platform>",
       "then=\"again\": not repeat or last"},
      {"<platform><cmos><time at='2024-13-01T00:00:00'/></cmos></platform>", "not a valid time"},
      {"<platform><cmos><time at='2024-01-01 00:00:00'/></cmos></platform>", "not a valid time"},
      {"<platform><cmos><sometime/></cmos></platform>", "unexpected <sometime> in <cmos>"},
      {"<platform><sensor zone='32' instance='1'/></platform>",
       "<sensor> zone=\"32\": out of range"},
      {"<platform><sensor zone='3'/></platform>", "<sensor> needs instance"},
      {"<platform><sensor zone='3' instance='1'><reading/></sensor></platform>",
       "<reading> needs temperature"},
      {"<platform><affinity currentCpu='one'/></platform>", "currentCpu=\"one\": not a number"},
      {"<platform><smbios/><smbios/></platform>", "a second SMBIOS source"},
      {"<platform><package id='0'/></platform>", "<package> needs processors"},
      {"<platform><package id='-1' processors='0'/></platform>", "id=\"-1\": out of range"},
      {"<platform><package id='0' processors=' '/></platform>", "no processors"},
      {"<platform><package id='0' processors='3-1'/></platform>", "3-1 is out of range"},
      {"<platform><package id='0' processors='0-x'/></platform>", "0-x is not a number"},
      {"<platform><package id='0' processors='1024'/></platform>", "1024 is out of range"},
      {"<platform><package id='0' processors='0-3'/><package id='1' processors='3'/></platform>",
       "processor 3 is in a package already"},
      {"<platform><routineFault every='2'/></platform>", "<routineFault> needs processor"},
      {"<platform><routineFault processor='1' every='0'/></platform>", "every=\"0\": out of range"},
      {"<platform><smbiosTables entryPoint='none.bin' table='none.bin'/></platform>",
       "none.bin cannot be read"},
      {"<platform><smbiosTables entryPoint='platform.xml' table='platform.xml'/></platform>",
       "entryPoint=\"platform.xml\": not an SMBIOS entry point"},
  };
  for (const Case& c : cases) {
    TemporaryTree tree;
    // A null content writes nothing and points at a name that does not exist in the fresh tree.
    const std::string path = c.content ? PlatformFile(tree, c.content) : tree.Path("absent.xml");
    try {
      LoadScriptedPlatform(path);
      // Reached when the loader accepts the file. An exception of another type is not caught
      // below, so it fails the test as well.
      ADD_FAILURE() << "accepted: " << (c.content ? c.content : "a missing file");
    } catch (const QvsError& error) {
      EXPECT_THAT(error.what(), HasSubstr(path)) << c.fault;
      EXPECT_THAT(error.what(), HasSubstr(c.fault));
    }
  }
}

// A pipe would block a reader for ever, and the size cap must be named as such, not as whatever
// errno was left behind.
TEST(ScriptedPlatform, PipesAndOversizedFilesAreRefusedAtOnceWithTheRightReason) {
  TemporaryTree tree;
  // Nothing ever opens the pipe for writing, so a loader that opened it in blocking mode would
  // hang here instead of failing.
  ASSERT_EQ(mkfifo(tree.Path("pipe").c_str(), 0600), 0);
  // The binary file is one byte over the cap. The XML file is over by its two tags, 10 + 11 = 21
  // bytes, and is otherwise a valid empty platform, so its size is the one reason to refuse it.
  tree.Write("huge.bin", std::string(kMaxFileBytes + 1, '\0'));
  tree.Write("huge.xml", "<platform>" + std::string(kMaxFileBytes, ' ') + "</platform>");
  // The last two files are small and readable themselves but name the pipe and the oversized file
  // as tables. They show that the checks also cover files a platform refers to.
  const struct {
    std::string path;
    std::string fault;
  } cases[] = {
      {tree.Path("pipe"), "is not a regular file"},
      {tree.Path("huge.xml"), "is larger than 4194304 bytes"},
      {tree.Write("pipe-tables.xml",
                  "<platform><smbiosTables entryPoint='pipe' table='pipe'/></platform>"),
       "pipe is not a regular file"},
      {tree.Write("huge-tables.xml",
                  "<platform><smbiosTables entryPoint='huge.bin' table='huge.bin'/></platform>"),
       "huge.bin is larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    try {
      LoadScriptedPlatform(c.path);
      ADD_FAILURE() << "accepted: " << c.path;
    } catch (const QvsError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.fault));
      EXPECT_THAT(error.what(), Not(HasSubstr("No such file"))) << error.what();
    }
  }
}

// Every platform file shown in docs/platform.md must load, so the documentation cannot drift from
// the reader.
TEST(ScriptedPlatform, DocumentedExamplesLoad) {
  std::ifstream file(Fixture("../../docs/platform.md"));
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  const std::string doc = text.str();
  // Counted so that the test cannot pass by finding nothing, for example after the fence in the
  // document changes. Adding an example to the document means raising the expected number.
  int examples = 0;
  for (std::size_t at = doc.find("```xml\n<platform"); at != std::string::npos;
       at = doc.find("```xml\n<platform", at + 1)) {
    // The opening fence with its newline is 3 + 3 + 1 = 7 characters, so the text begins at
    // "<platform" and runs up to the closing fence.
    const std::size_t begin = at + 7;
    TemporaryTree tree;
    auto platform = LoadText(tree, doc.substr(begin, doc.find("```", begin) - begin));
    XmlObject smbios(platform->SmbiosXml());
    EXPECT_EQ(Structures(smbios, "4").size(), 1u);
    ++examples;
  }
  EXPECT_EQ(examples, 1);
}

TEST(ScriptedPlatform, QvsPlatformSelectsTheScriptedPlatform) {
  const std::string path = Fixture("platforms/two-sockets.xml");
  // The variable must be set before the platform is dropped and used again, because the choice is
  // made at the next use.
  ScopedEnvironment selected("QVS_PLATFORM", path.c_str());
  InstallPlatform(nullptr);
  EXPECT_EQ(CurrentPlatform().Describe(), "scripted:" + path);
  EXPECT_EQ(dvmGetPlatformStatus().fault, "");
  EXPECT_EQ(dvmGetCpuAvailMask(), 0x3u);
  // Drops the selected platform while the variable is about to be restored, so later tests choose
  // afresh.
  InstallPlatform(nullptr);
}

TEST(ScriptedPlatform, BrokenQvsPlatformFileFailsEveryCallAndSaysWhyOnce) {
  TemporaryTree tree;
  const std::string path = PlatformFile(tree, "<platform>\n  <msrr/>\n</platform>");
  ScopedEnvironment selected("QVS_PLATFORM", path.c_str());
  InstallPlatform(nullptr);
  // Capturing starts before the first dvm call, since that call selects the platform and prints
  // the fault.
  testing::internal::CaptureStderr();
  std::uint32_t low = 0, high = 0;
  EXPECT_FALSE(dvmReadMsrByProcessor(0x10, &low, &high, 0));
  // A broken file differs from an empty script, which offers one processor: here the mask is 0,
  // and no processor is available.
  EXPECT_EQ(dvmGetCpuAvailMask(), 0u);
  EXPECT_EQ(dvmGetSmbiosInfo(), "<smbios/>");
  const dvmPlatformStatus status = dvmGetPlatformStatus();
  const std::string stderrText = testing::internal::GetCapturedStderr();
  InstallPlatform(nullptr);
  EXPECT_EQ(status.backEnd, "scripted:" + path);
  EXPECT_THAT(status.fault,
              testing::MatchesRegex(".*platform.xml: line 2: unknown element <msrr>"));
  // Comparing the whole output proves that the fault was printed once, although four calls were
  // made on the broken platform.
  EXPECT_EQ(stderrText, std::string(program_invocation_short_name) + ": " + status.fault + "\n");
}

}  // namespace
}  // namespace qvs::test
