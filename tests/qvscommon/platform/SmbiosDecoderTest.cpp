// Checks the firmware SMBIOS decoder: every property of a table built by hand from the published
// structure layouts, the real firmware captures against values read from them independently, and
// damaged tables, which must yield their sound part and never crash or hang.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "PlatformTestSupport.h"
#include "qvscommon/platform/smbios/SmbiosDecoder.h"

namespace qvs::test {
namespace {

// The handmade files are hexadecimal text with comments, hence ReadHexFixture; the captures are
// raw binary. Each call reads the file again, so a test may alter its copy freely.
Bytes HandmadeEntryPoint() {
  return ReadHexFixture(Fixture("smbios/handmade/smbios_entry_point.hex"));
}
Bytes HandmadeTable() { return ReadHexFixture(Fixture("smbios/handmade/DMI.hex")); }

XmlObject Decode(const Bytes& entryPoint, const Bytes& table) {
  const auto xml = DecodeSmbiosTables(entryPoint, table);
  EXPECT_TRUE(xml.has_value());
  return XmlObject(xml.value_or("<none/>"));
}

// Each capture is a directory holding the entry point and the table as two binary files.
XmlObject DecodeCapture(const std::string& name) {
  return Decode(ReadBinary(Fixture("smbios/" + name + "/smbios_entry_point")),
                ReadBinary(Fixture("smbios/" + name + "/DMI")));
}

// Collects every value of a property that occurs more than once in a structure, in document order.
// PropertyValue gives a single string and so cannot check repeated entries.
std::vector<std::string> Values(const XmlObject& structure, const std::string& name) {
  std::vector<std::string> values;
  for (const XmlObject& child : structure.GetChildren()) {
    if (child.GetAttributeValue("name") == name) values.push_back(child.GetAttributeValue("value"));
  }
  return values;
}

// One expected property. An empty value means the property is there with no text, while kAbsent
// means the structure has no such property; the decoder keeps the two apart, and so must new
// cases.
struct PropertyCase {
  const char* type;
  std::size_t index;  // among the structures of that type
  const char* property;
  const char* value;
};

// Looks up each case by type and position. The ASSERT guards the indexing, but it returns from
// this helper alone: the remaining cases are skipped while the calling test carries on.
void ExpectProperties(XmlObject& root, const std::vector<PropertyCase>& cases,
                      const std::string& where) {
  for (const PropertyCase& c : cases) {
    const auto structures = Structures(root, c.type);
    ASSERT_LT(c.index, structures.size()) << where << " type " << c.type;
    EXPECT_EQ(PropertyValue(*structures[c.index], c.property), c.value)
        << where << ": type " << c.type << " #" << c.index << " " << c.property;
  }
}

// The eight children expected below are three processors, four caches and one patch structure. The
// table mixes complete structures with sparse ones, to cover both fields that are present and
// fields that are not.
TEST(SmbiosDecoder, HandmadeTableDecodesEveryField) {
  XmlObject root = Decode(HandmadeEntryPoint(), HandmadeTable());
  EXPECT_EQ(root.name, "smbios");
  EXPECT_EQ(root.GetAttributeValue("source"), "firmware");
  EXPECT_EQ(root.GetAttributeValue("version"), "3.1");
  // The BIOS structure is not decoded, nor the structure after the end of the table.
  EXPECT_EQ(root.GetChildren().size(), 8u);
  // Some values are chosen for their edge. The counts 300, 298 and 600 do not fit in one byte,
  // family 0x99 has no name and is printed as a number, and the first processor has an empty
  // serial number where the third has none at all. A cache reference that is missing gives no
  // property instead of a false handle.
  ExpectProperties(root,
                   {
                       {"4", 0, "socket", "CPU-A"},
                       {"4", 0, "family", "Xeon"},
                       {"4", 0, "manufacturer", "Intel(R) Corporation"},
                       {"4", 0, "cpuidStdLv1eax", "000306E4"},
                       {"4", 0, "cpuidStdLv1edx", "BFEBFBFF"},
                       {"4", 0, "processorVersion", "Hand Xeon Part"},
                       {"4", 0, "externalClock", "100"},
                       {"4", 0, "maxSpeed", "3000"},
                       {"4", 0, "currentSpeed", "2400"},
                       {"4", 0, "socketPopulated", "true"},
                       {"4", 0, "cpuStatus", "Enabled"},
                       {"4", 0, "l1cache", "0x0700"},
                       {"4", 0, "l2cache", "0x0701"},
                       {"4", 0, "l3cache", "0x0702"},
                       {"4", 0, "cpuCoreCount", "8"},
                       {"4", 0, "cpuCoreEnabled", "8"},
                       {"4", 0, "cpuThreadCount", "16"},
                       {"4", 0, "serialNumber", ""},
                       {"4", 0, "assetTag", ""},
                       {"4", 1, "family", "Core i7"},
                       {"4", 1, "cpuidStdLv1eax", "000906EA"},
                       {"4", 1, "processorVersion", "Hand Core Part"},
                       {"4", 1, "currentSpeed", "3600"},
                       {"4", 1, "l1cache", kAbsent},
                       {"4", 1, "l2cache", "0x0711"},
                       {"4", 1, "l3cache", kAbsent},
                       {"4", 1, "cpuCoreCount", "300"},
                       {"4", 1, "cpuCoreEnabled", "298"},
                       {"4", 1, "cpuThreadCount", "600"},
                       {"4", 1, "serialNumber", "SN-B-0042"},
                       {"4", 1, "assetTag", "Asset B"},
                       {"4", 2, "socket", "CPU-C"},
                       {"4", 2, "family", "0x99"},
                       {"4", 2, "manufacturer", ""},
                       {"4", 2, "socketPopulated", "false"},
                       {"4", 2, "cpuStatus", "Unknown"},
                       {"4", 2, "l1cache", kAbsent},
                       {"4", 2, "cpuCoreCount", kAbsent},
                       {"4", 2, "serialNumber", kAbsent},
                       {"4", 2, "assetTag", kAbsent},
                       {"7", 0, "socketDesignation", "L1-Cache A"},
                       {"7", 0, "cacheLevel", "1"},
                       {"7", 0, "installedCacheSize", "64 KB"},
                       {"7", 0, "maximumCacheSize", "64 KB"},
                       {"7", 1, "cacheLevel", "2"},
                       {"7", 1, "installedCacheSize", "1 MB"},
                       {"7", 2, "cacheLevel", "3"},
                       {"7", 2, "installedCacheSize", "128 MB"},
                       {"7", 2, "maximumCacheSize", "2048 MB"},
                       {"7", 3, "installedCacheSize", "768 KB"},
                       {"7", 3, "maximumCacheSize", "1 MB"},
                       {"199", 0, "NumberOfPatches", "2"},
                   },
                   "handmade");
  // The processors' cache properties name the cache structures by their handle attribute.
  const auto caches = Structures(root, "7");
  // Keeps the loop within the four expected handles.
  ASSERT_EQ(caches.size(), 4u);
  const char* const cacheHandles[] = {"0x0700", "0x0701", "0x0702", "0x0711"};
  for (std::size_t i = 0; i < caches.size(); ++i) {
    EXPECT_EQ(caches[i]->GetAttributeValue("handle"), cacheHandles[i]);
  }
  const auto patches = Structures(root, "199");
  ASSERT_EQ(patches.size(), 1u);
  // The two lists run in parallel: the first patch ID belongs to the first CPUID, so 000306E4 goes
  // with 0000002B. Their length agrees with NumberOfPatches.
  EXPECT_EQ(Values(*patches[0], "PatchCPUID"), (std::vector<std::string>{"000306E4", "000906EA"}));
  EXPECT_EQ(Values(*patches[0], "PatchID"), (std::vector<std::string>{"0000002B", "00000428"}));
}

// Expected values read from the captures with an independent decoder.
TEST(SmbiosDecoder, FirmwareCapturesDecodeAsTheFirmwareReportsThem) {
  // What one capture must yield. The processor count includes empty sockets: in
  // amd-unpopulated-first it is 2 although the first socket is not populated.
  struct Capture {
    const char* name;
    std::size_t processors;
    std::size_t caches;
    std::vector<PropertyCase> properties;
  };
  // The captures differ in what they stress. The first has no cache structures, so its l1cache
  // must be absent; in the second, processor 1 refers to a level 3 cache by handle; in the third,
  // the first socket is empty and the populated one comes after it.
  const Capture captures[] = {
      {"qemu-2socket",
       2,
       0,
       {{"4", 0, "socket", "CPU 0"},
        {"4", 1, "socket", "CPU 1"},
        {"4", 0, "family", "Other"},
        {"4", 0, "manufacturer", "QEMU"},
        {"4", 0, "cpuidStdLv1eax", "00060FB1"},
        {"4", 0, "cpuidStdLv1edx", "0FCBFBFD"},
        {"4", 0, "currentSpeed", "2000"},
        {"4", 0, "externalClock", "0"},
        {"4", 0, "l1cache", kAbsent},
        {"4", 0, "cpuCoreCount", "2"},
        {"4", 0, "socketPopulated", "true"}}},
      {"lab-2socket-caches",
       2,
       3,
       {{"4", 0, "socket", "P0"},
        {"4", 0, "family", "Zen"},
        {"4", 0, "manufacturer", "LabVendor"},
        {"4", 0, "cpuidStdLv1eax", "00A00F11"},
        {"4", 0, "currentSpeed", "2450"},
        {"4", 0, "maxSpeed", "3700"},
        {"4", 1, "l3cache", "0x0702"},
        {"4", 1, "cpuCoreEnabled", "2"},
        {"7", 0, "installedCacheSize", "32 KB"},
        {"7", 1, "installedCacheSize", "512 KB"},
        {"7", 2, "installedCacheSize", "32 MB"}}},
      {"amd-unpopulated-first",
       2,
       3,
       {{"4", 0, "socket", "CPU1"},
        {"4", 0, "socketPopulated", "false"},
        {"4", 0, "family", "Unknown"},
        {"4", 1, "socket", "CPU2"},
        {"4", 1, "socketPopulated", "true"},
        {"4", 1, "family", "Opteron"},
        {"4", 1, "manufacturer", "AMD"},
        {"4", 1, "processorVersion", "AMD Opteron(tm) Processor 4386"},
        {"4", 1, "cpuidStdLv1eax", "00600F20"},
        {"4", 1, "currentSpeed", "3100"},
        {"4", 1, "cpuCoreCount", "8"},
        {"7", 1, "installedCacheSize", "1 MB"}}},
      {"intel-ht-2socket",
       2,
       3,
       {{"4", 0, "family", "Xeon"},
        {"4", 0, "manufacturer", "Intel(R) Corporation"},
        {"4", 0, "processorVersion", "Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz"},
        {"4", 0, "cpuidStdLv1eax", "000306E4"},
        {"4", 0, "cpuidStdLv1edx", "BFEBFBFF"},
        {"4", 0, "currentSpeed", "2400"},
        {"4", 1, "socket", "CPU2"},
        {"4", 1, "cpuCoreCount", "4"},
        {"4", 1, "cpuThreadCount", "8"},
        {"7", 2, "installedCacheSize", "16 MB"}}},
  };
  for (const Capture& capture : captures) {
    XmlObject root = DecodeCapture(capture.name);
    // All the captures report version 2.8, unlike the handmade table with 3.1, so a capture of
    // another version would need a version field in the struct above.
    EXPECT_EQ(root.GetAttributeValue("version"), "2.8") << capture.name;
    EXPECT_EQ(Structures(root, "4").size(), capture.processors) << capture.name;
    EXPECT_EQ(Structures(root, "7").size(), capture.caches) << capture.name;
    ExpectProperties(root, capture.properties, capture.name);
  }
}

// A refused table counts as 0, so the damage cases can compare numbers without looking at the
// optional first.
std::size_t CountOf(const std::optional<std::string>& xml, const char* type) {
  if (!xml) return 0;
  XmlObject root(*xml);
  return Structures(root, type).size();
}

// Cuts the table at every possible length while the entry point still states the full size, so the
// decoder must go by the bytes it is given. One more byte may complete a structure but must not
// lose one already decoded.
TEST(SmbiosDecoder, EveryTruncationYieldsAGrowingPrefixOfTheTable) {
  const Bytes entryPoint = HandmadeEntryPoint();
  const Bytes table = HandmadeTable();
  std::size_t previous = 0;
  // The bound is inclusive, so the last pass decodes the whole table and ends at the full count of
  // 8. The first pass, with no bytes at all, must still return a document.
  for (std::size_t length = 0; length <= table.size(); ++length) {
    const auto xml = DecodeSmbiosTables(entryPoint, Bytes(table.begin(), table.begin() + length));
    ASSERT_TRUE(xml) << length;
    const std::size_t decoded = XmlObject(*xml).GetChildren().size();
    EXPECT_GE(decoded, previous) << "truncated to " << length;
    previous = decoded;
  }
  EXPECT_EQ(previous, 8u);
}

TEST(SmbiosDecoder, DamagedTablesGiveTheirSoundPart) {
  // Offsets into DMI.hex: the second cache structure begins at 78, socket A at 179 with its strings
  // from 227.
  struct Damage {
    const char* what;
    // Works in place on copies made for the one case, so no damage reaches the next.
    std::function<void(Bytes& entryPoint, Bytes& table)> apply;
    std::size_t processors;
    std::size_t caches;
  };
  // Byte 1 of a structure is its length, and the header alone takes 4 bytes, so 3 or 0 cannot be
  // valid and one cache remains. Socket A's formatted area is 227 - 179 = 48 bytes: cutting after
  // 20 of them drops the structure and leaves the four caches before it, while cutting after 3
  // bytes of strings keeps it.
  const Damage damages[] = {
      {"a length below the header ends the walk", [](Bytes&, Bytes& t) { t[78 + 1] = 3; }, 0, 1},
      {"a zero length ends the walk", [](Bytes&, Bytes& t) { t[78 + 1] = 0; }, 0, 1},
      {"a formatted area past the end is dropped", [](Bytes&, Bytes& t) { t.resize(179 + 20); }, 0,
       4},
      {"strings past the end keep the structure", [](Bytes&, Bytes& t) { t.resize(227 + 3); }, 1,
       4},
      {"the entry point's table size bounds the walk",
       [](Bytes& e, Bytes&) {
         // The size is stored with its least significant byte first, and 179 fits in one byte. It
         // ends the walk exactly where socket A begins, although the bytes of the socket are still
         // in the table.
         e[0x0C] = 179;
         e[0x0D] = 0;
       },
       0, 4},
      {"an empty table", [](Bytes&, Bytes& t) { t.clear(); }, 0, 0},
  };
  for (const Damage& damage : damages) {
    Bytes entryPoint = HandmadeEntryPoint();
    Bytes table = HandmadeTable();
    damage.apply(entryPoint, table);
    const auto xml = DecodeSmbiosTables(entryPoint, table);
    EXPECT_EQ(CountOf(xml, "4"), damage.processors) << damage.what;
    EXPECT_EQ(CountOf(xml, "7"), damage.caches) << damage.what;
  }
  // A structure whose strings are cut off keeps its fields; only the lost strings are empty.
  Bytes table = HandmadeTable();
  // The three bytes left cannot hold "CPU-A", which has five characters, so the socket name is
  // empty. The speed lies in the formatted area and survives.
  table.resize(227 + 3);
  XmlObject root(*DecodeSmbiosTables(HandmadeEntryPoint(), table));
  EXPECT_EQ(PropertyValue(*Structures(root, "4").at(0), "socket"), "");
  EXPECT_EQ(PropertyValue(*Structures(root, "4").at(0), "currentSpeed"), "2400");
}

TEST(SmbiosDecoder, StructureCountOfTheEntryPointBoundsTheWalk) {
  Bytes entryPoint = ReadBinary(Fixture("smbios/amd-unpopulated-first/smbios_entry_point"));
  const Bytes table = ReadBinary(Fixture("smbios/amd-unpopulated-first/DMI"));
  // The structure count takes two bytes, the low one first. The whole capture has two sockets, so
  // finding one below shows that the walk stopped at the count and not at the end of the table.
  entryPoint[0x1C] = 5;  // BIOS, three caches, the first socket
  entryPoint[0x1D] = 0;
  const auto xml = DecodeSmbiosTables(entryPoint, table);
  EXPECT_EQ(CountOf(xml, "7"), 3u);
  EXPECT_EQ(CountOf(xml, "4"), 1u);
}

// The table is sound in every case, so a refusal can only be due to the entry point. This is where
// the decoder returns no value; a damaged table gives a shorter document instead.
TEST(SmbiosDecoder, RejectsWhatIsNotAnEntryPoint) {
  const Bytes table = HandmadeTable();
  // Besides the empty input there are two with a known anchor that are cut short: the third states
  // a length of 0x18, 24 bytes, but has 7. The last has 31 bytes, enough for a complete 2.x entry
  // point, but no anchor.
  const Bytes notEntryPoints[] = {
      {},
      {'_', 'S', 'M', '_'},
      {'_', 'S', 'M', '3', '_', 0, 0x18},
      {'_', 'D', 'M', 'I', '_', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      Bytes(31, 0xFF),
  };
  for (const Bytes& entryPoint : notEntryPoints) {
    EXPECT_FALSE(DecodeSmbiosTables(entryPoint, table)) << entryPoint.size() << " bytes";
  }
}

// Random damage anywhere in the table: the decoder must always come back with well-formed XML.
TEST(SmbiosDecoder, RandomDamageNeverBreaksTheDecoder) {
  const Bytes entryPoint = HandmadeEntryPoint();
  const Bytes original = HandmadeTable();
  // The seed is fixed and the generator's sequence is laid down by the C++ standard, so every run
  // makes the same damage and a failing round can be repeated.
  std::mt19937 random(20240101);
  for (int round = 0; round < 1000; ++round) {
    Bytes table = original;
    // Between 1 and 8 bytes are overwritten. Two may fall on the same place, or a byte may get the
    // value it had, so a round can change less than that.
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i)
      table[random() % table.size()] = static_cast<std::uint8_t>(random());
    // Every third round also shortens the table, to anything from 0 bytes to one less than its
    // full size, so that bad lengths and a missing end occur together.
    if (round % 3 == 0) table.resize(random() % table.size());
    const auto xml = DecodeSmbiosTables(entryPoint, table);
    ASSERT_TRUE(xml) << "round " << round;
    // Parsing the result is part of the check, because damaged bytes can end up in the strings
    // that the decoder writes into the XML.
    XmlObject root(*xml);
    EXPECT_EQ(root.name, "smbios") << "round " << round;
  }
}

}  // namespace
}  // namespace qvs::test
