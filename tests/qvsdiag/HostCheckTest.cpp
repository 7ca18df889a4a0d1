// host-check, run as a process: on each shared scripted platform it names the scripted back end and
// reports that platform's SMBIOS source, its processor structures (an empty socket among them) and
// its interface answers, which differ between the fixtures; with --xml it prints the SMBIOS XML
// itself; without QVS_PLATFORM it reports the Linux back end and where this machine's SMBIOS data
// came from; --platform FILE stands for QVS_PLATFORM=FILE; the cross-check of CPUID, the operating
// system and the time-stamp counter against a platform written to agree with this processor finds
// no disagreement, and against one whose firmware tables lie flags each lie.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Program.h"
#include "ReportChecks.h"

namespace qvsdiag_test {
namespace {

// host-check fails when a cross-check disagrees or a check could not be made.
int StatusOf(const std::string& report) {
  // A scripted platform describes some other processor, while CPUID is read from the machine
  // running the test, so whether the two agree varies from machine to machine. The expected status
  // is therefore read off the report itself: 0 needs the line "disagreements: none" and no mention
  // of "checks not made"; anything else gives 1.
  return Contains(report, "\ndisagreements: none\n") && !Contains(report, "checks not made") ? 0
                                                                                             : 1;
}

// Each fixture gets its own run, and its expected lines are looked up in a normalised copy of the
// report, so column widths and indentation may change without breaking the test.
TEST(HostCheck, ReportsTheScriptedPlatformsAnswers) {
  struct Case {
    std::string fixture;
    std::vector<std::string> lines;  // whole lines, indentation dropped, runs of spaces as one
  };
  // Counts and masks have to fit each other: mask 0x0000000F has four bits set for 4 logical
  // processors, 0x000000FF eight for 8. The lines are picked so that the fixtures give different
  // answers, for instance for the health sensors, hyperthreading and factory mode.
  const Case cases[] = {
      {"two-sockets.xml",
       {"SMBIOS source: firmware (SMBIOS 2.8)",
        "CPU1 Xeon Intel(R) Corporation Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz 2400 MHz 1 true",
        "CPU2 Xeon Intel(R) Corporation Intel(R) Xeon(R) CPU E5-2609 v2 @ 2.50GHz 2400 MHz 1 true",
        "available logical processors 2 (mask 0x00000003)", "health sensors absent",
        "hyperthreading disabled", "factory mode no", "diagnostics boot medium no"}},
      {"sensors-msr.xml",
       {"available logical processors 4 (mask 0x0000000F)", "health sensors present",
        "hyperthreading enabled", "factory mode yes", "diagnostics boot medium no"}},
      {"unpopulated-first.xml",
       {"SMBIOS source: firmware (SMBIOS 2.8)",
        "CPU1 Unknown Not Specified Not Specified 200 MHz (max) 0 false",
        "CPU2 Opteron AMD AMD Opteron(tm) Processor 4386 3100 MHz 8 true",
        "available logical processors 8 (mask 0x000000FF)"}},
  };
  for (const Case& c : cases) {
    const auto fixture = PlatformFixture(c.fixture);
    // A missing fixture is a failure here, not a skip, and the loop goes on so that the remaining
    // fixtures are still checked.
    if (!fixture) {
      ADD_FAILURE() << "tests/fixtures/platforms/" << c.fixture << " is missing";
      continue;
    }
    Sandbox sandbox;
    sandbox.environment["QVS_PLATFORM"] = *fixture;
    const Outcome outcome = RunQvsdiag(sandbox, {"host-check"});
    EXPECT_EQ(outcome.exitStatus, StatusOf(outcome.out)) << outcome.err;
    // Runs of spaces shrink to one first, so that removing "\n " then takes away a line's whole
    // indentation: "\n    health sensors   absent" ends as "\nhealth sensors absent". The newline
    // put in front lets the first line be searched for like any other.
    const std::string report =
        "\n" + std::regex_replace(std::regex_replace(outcome.out, std::regex(" +"), " "),
                                  std::regex("\n "), "\n");
    EXPECT_TRUE(Contains(report, "\nback end: scripted:" + *fixture + "\n")) << report;
    for (const std::string& line : c.lines) {
      // The newlines on both sides demand a whole line, so an expected text that is only part of a
      // longer line does not count.
      EXPECT_TRUE(Contains(report, "\n" + line + "\n")) << c.fixture << " lacks: " << line << "\n"
                                                        << report;
    }
  }
}

// The file name is fixed, so a second call with the same sandbox replaces the earlier platform.
// The temporary stream closes at the end of its statement, which means the file is complete before
// a child process reads it.
std::string WritePlatform(Sandbox& sandbox, const std::string& text) {
  const std::string path = (sandbox.Root() / "platform.xml").string();
  std::ofstream(path) << text;
  return path;
}

// With currentSpeed 0 and maxSpeed 3600 the report has to show "3600 MHz (max)", not 0 MHz.
TEST(HostCheck, SpeedWithoutACurrentValueIsTheMaximumMarkedAsSuch) {
  Sandbox sandbox;
  sandbox.environment["QVS_PLATFORM"] = WritePlatform(sandbox, R"(<platform><smbios>
    <structure type="4">
      <property name="socket" value="CPU1"/><property name="currentSpeed" value="0"/>
      <property name="maxSpeed" value="3600"/>
    </structure></smbios></platform>)");
  const Outcome outcome = RunQvsdiag(sandbox, {"host-check"});
  EXPECT_EQ(outcome.exitStatus, StatusOf(outcome.out)) << outcome.err;
  EXPECT_NE(outcome.out.find("3600 MHz (max)"), std::string::npos) << outcome.out;
}

// Every answer from a broken platform file would be wrong, so every command ends with status 2 and
// the host library's one line; help and version load nothing and answer.
TEST(HostCheck, BrokenPlatformFileEndsEveryCommandWithStatus2AndOneLine) {
  Sandbox sandbox;
  sandbox.environment["QVS_PLATFORM"] =
      WritePlatform(sandbox, "<platform>\n  <msrr/>\n</platform>");
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"host-check"}, {"--no-state", "id"}, {"catalog"}}) {
    const Outcome outcome = RunQvsdiag(sandbox, arguments);
    EXPECT_EQ(outcome.exitStatus, 2) << arguments[0];
    EXPECT_EQ(outcome.out, "") << arguments[0];
    // regex_match has to cover all of stderr and "." does not match a newline, so a second line of
    // output would fail the test.
    EXPECT_TRUE(std::regex_match(outcome.err,
                                 std::regex("qvsdiag: platform file .*: line 2: unknown element "
                                            "<msrr>\n")))
        << outcome.err;
  }
  for (const char* option : {"--help", "--version"}) {
    EXPECT_EQ(RunQvsdiag(sandbox, {option}).exitStatus, 0) << option;
  }
}

TEST(HostCheck, XmlOptionPrintsTheSmbiosXml) {
  const auto fixture = PlatformFixture("two-sockets.xml");
  if (!fixture) GTEST_SKIP() << "tests/fixtures/platforms/two-sockets.xml is missing";
  Sandbox sandbox;
  sandbox.environment["QVS_PLATFORM"] = *fixture;
  const Outcome outcome = RunQvsdiag(sandbox, {"host-check", "--xml"});
  // Status 0 is expected outright, without StatusOf, because stdout holds XML here and has no
  // disagreements line to derive a status from.
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  pugi::xml_document smbios;
  ASSERT_TRUE(smbios.load_string(outcome.out.c_str())) << outcome.out;
  EXPECT_STREQ(smbios.document_element().name(), "smbios");
  EXPECT_STREQ(smbios.document_element().attribute("source").value(), "firmware");
  // Type 4 is the SMBIOS processor structure, so the count is one for each of the two sockets.
  EXPECT_EQ(smbios.select_nodes("/smbios/structure[@type='4']").size(), 2u);
}

TEST(HostCheck, WithoutAScriptReportsTheLinuxBackEndAndItsSmbiosSource) {
  Sandbox sandbox;
  // The sandbox starts with QVS_PLATFORM naming the two-socket fixture; without this line the
  // scripted back end would answer.
  sandbox.environment.erase("QVS_PLATFORM");
  const Outcome outcome = RunQvsdiag(sandbox, {"host-check"});
  EXPECT_EQ(outcome.exitStatus, StatusOf(outcome.out)) << outcome.err;
  EXPECT_TRUE(std::regex_search(outcome.out, std::regex("^back end: +linux\n"))) << outcome.out;
  // Either source passes, since which one is used depends on the machine running the test. The
  // closing group ends the word but lets further detail follow on the same line.
  EXPECT_TRUE(
      std::regex_search(outcome.out, std::regex("\nSMBIOS source: +(firmware|synthesized)( |\n)")))
      << outcome.out;
}

TEST(HostCheck, PlatformOptionStandsForTheEnvironmentVariableAndWinsOverIt) {
  const auto fixture = PlatformFixture("sensors-msr.xml");
  if (!fixture) GTEST_SKIP() << "tests/fixtures/platforms/sensors-msr.xml is missing";
  // The first round shows that the option is enough by itself, the second that it beats a variable
  // naming a different fixture.
  for (const bool environment : {false, true}) {
    Sandbox sandbox;  // QVS_PLATFORM names the two-socket fixture
    if (!environment) sandbox.environment.erase("QVS_PLATFORM");
    const Outcome outcome = RunQvsdiag(sandbox, {"--platform", *fixture, "host-check"});
    EXPECT_EQ(outcome.exitStatus, StatusOf(outcome.out)) << outcome.err;
    // Spaces are not collapsed here, so the report's column padding is part of the expected text
    // and must be changed along with it.
    EXPECT_TRUE(Contains(outcome.out, "back end:       scripted:" + *fixture + "\n"))
        << outcome.out;
  }
}

// An empty vendor means CPUID gave no answer; it equals neither maker's vendor, so the tests that
// compare it skip.
struct OwnProcessor {
  std::string vendor;
  unsigned signature = 0;
};

// CPUID is the processor's own and no platform file changes it, so the platforms below are
// written to agree or disagree with this processor.
OwnProcessor Cpuid() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  OwnProcessor own;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return own;
  // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, four characters
  // each: "Genu", "ineI", "ntel". Taking the registers alphabetically would scramble it.
  for (unsigned word : {ebx, edx, ecx}) own.vendor.append(reinterpret_cast<char*>(&word), 4);
  // EAX of leaf 1 is the processor signature; the other three registers are overwritten and not
  // used.
  __get_cpuid(1, &own.signature, &ebx, &ecx, &edx);
  return own;
}

// The vendor is compared with the CPUID text and must match it exactly, while manufacturer and
// family are written into the scripted processor structure.
struct Maker {
  const char* vendor;
  const char* manufacturer;
  const char* family;
};

const Maker kIntel = {"GenuineIntel", "Intel(R) Corporation", "Xeon"};
const Maker kAmd = {"AuthenticAMD", "Advanced Micro Devices, Inc.", "Opteron"};

// Builds one processor structure. Each socket declares one core and one thread, so two populated
// sockets account for the two processors of the affinity mask 0x3 used below. Values go into the
// XML unescaped and must not contain quotes, ampersands or angle brackets.
std::string Socket(const std::string& name, const Maker& maker, unsigned signature, long speed,
                   bool populated) {
  char hex[16];
  // The signature becomes eight upper-case hexadecimal digits, padded with zeros: 0x306E4 gives
  // "000306E4".
  std::snprintf(hex, sizeof hex, "%08X", signature);
  auto property = [](const std::string& key, const std::string& value) {
    return "<property name=\"" + key + "\" value=\"" + value + "\"/>";
  };
  return "<structure type=\"4\">" + property("socket", name) + property("family", maker.family) +
         property("manufacturer", maker.manufacturer) + property("cpuidStdLv1eax", hex) +
         property("currentSpeed", std::to_string(speed)) + property("cpuCoreCount", "1") +
         property("cpuThreadCount", "1") +
         property("socketPopulated", populated ? "true" : "false") + "</structure>";
}

TEST(HostCheck, CrossCheckFlagsEveryLieOfTheFirmwareTables) {
  const OwnProcessor own = Cpuid();
  if (own.vendor != kIntel.vendor && own.vendor != kAmd.vendor) {
    GTEST_SKIP() << "no table of family names for the vendor " << own.vendor;
  }
  const Maker& truth = own.vendor == kIntel.vendor ? kIntel : kAmd;
  // The lie is the other known maker, so its names are well-formed but wrong for this processor.
  const Maker& lie = own.vendor == kIntel.vendor ? kAmd : kIntel;
  Sandbox sandbox;
  // This run only supplies the measured TSC speed. Scripting that figure as the socket speed lets
  // the truthful platform agree on a machine of any clock rate.
  const Outcome first = RunQvsdiag(sandbox, {"host-check"});
  std::smatch tsc;
  ASSERT_TRUE(std::regex_search(first.out, tsc, std::regex("TSC ([0-9]+) MHz"))) << first.out;
  const long tscMHz = std::stol(tsc[1]);

  struct Case {
    const char* label;
    std::string sockets;
    std::vector<std::string> disagreeing;  // the checks flagged
  };
  // In the lying case, XOR with 0x100 flips the lowest bit of the signature's family field, so
  // 0x306E4 (family 6) becomes 0x307E4 (family 7). The speed is halved, say 3000 to 1500 MHz, and
  // the empty second socket leaves one declared thread against two processors in the mask. The
  // expected names are in the order in which the report lists the checks.
  const Case cases[] = {
      {"truthful",
       Socket("CPU1", truth, own.signature, tscMHz, true) +
           Socket("CPU2", truth, own.signature, tscMHz, true),
       {}},
      {"lying",
       // The second socket is said to be empty while the operating system runs code on it.
       Socket("CPU1", lie, own.signature ^ 0x100, tscMHz / 2, true) +
           Socket("CPU2", truth, own.signature, tscMHz, false),
       {"vendor", "family", "family name", "speed", "threads"}},
  };
  for (const Case& c : cases) {
    sandbox.environment["QVS_PLATFORM"] = WritePlatform(
        sandbox, "<platform><smbios>" + c.sockets + "</smbios><affinity mask=\"0x3\"/></platform>");
    const Outcome outcome = RunQvsdiag(sandbox, {"host-check"});
    EXPECT_EQ(outcome.exitStatus, c.disagreeing.empty() ? 0 : 1) << outcome.err;
    std::vector<std::string> flagged;
    // The capture must end in a letter, which keeps the padding after a check's name out of it;
    // names of several words, such as "family name", still fit.
    const std::regex row("  ([a-z ]+[a-z])  .*  DISAGREES");
    std::istringstream lines(outcome.out);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_match(line, match, row)) flagged.push_back(match[1]);
    }
    // Comparing whole vectors catches a missed lie, an extra flag and a changed order alike.
    EXPECT_EQ(flagged, c.disagreeing) << c.label << "\n" << outcome.out;
    const std::string count = c.disagreeing.empty() ? "none" : std::to_string(c.disagreeing.size());
    EXPECT_TRUE(Contains(outcome.out, "\ndisagreements: " + count + "\n")) << outcome.out;
    if (c.disagreeing.empty()) {
      // An empty list of flags would also result if the check had been left out, so the truthful
      // case also asks for a family name row that says "agrees".
      EXPECT_TRUE(std::regex_search(outcome.out, std::regex("\n  family name .*  agrees\n")))
          << outcome.out;
    }
  }
}

// Readiness is a fact about the machine and leaves the exit status alone; a check that cannot be
// made fails host-check, as a disagreement does.
TEST(HostCheck, ShowsWhatEachHardwareTestNeedsAndFailsWhenACheckCannotBeMade) {
  const OwnProcessor own = Cpuid();
  if (own.vendor != kIntel.vendor && own.vendor != kAmd.vendor) {
    GTEST_SKIP() << "no table of family names for the vendor " << own.vendor;
  }
  const Maker& truth = own.vendor == kIntel.vendor ? kIntel : kAmd;
  Sandbox sandbox;
  const Outcome first = RunQvsdiag(sandbox, {"host-check"});
  std::smatch tsc;
  ASSERT_TRUE(std::regex_search(first.out, tsc, std::regex("TSC ([0-9]+) MHz"))) << first.out;
  // Both sockets tell the truth, at the speed just measured, so no disagreement can raise the exit
  // status and only the access elements differ between the cases.
  const std::string sockets = Socket("CPU1", truth, own.signature, std::stol(tsc[1]), true) +
                              Socket("CPU2", truth, own.signature, std::stol(tsc[1]), true);
  const std::string unreachable =
      R"(<access hardware="msr" package="1" present="false" permitted="false"/>)";
  struct Case {
    std::string access;
    int exitStatus;
  };
  // An unreachable MSR leaves the status at 0; adding hardware marked as not checked turns it into
  // 1.
  const Case cases[] = {
      {unreachable, 0},
      {unreachable + R"(<access hardware="cmosClock" checked="false"/>)", 1},
  };
  for (const Case& c : cases) {
    sandbox.environment["QVS_PLATFORM"] =
        WritePlatform(sandbox, "<platform><smbios>" + sockets + "</smbios>" + c.access +
                                   "<affinity mask=\"0x3\"/></platform>");
    const Outcome outcome = RunQvsdiag(sandbox, {"host-check"});
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.out;
    const std::string report = std::regex_replace(outcome.out, std::regex(" +"), " ");
    // Collapsing keeps one space of indentation, hence the space after each newline. Package 0 has
    // no access element and is expected to be ready. The last row stops after "unreachable: ",
    // leaving the remedy's wording open.
    for (const char* row :
         {"\n mcaTest PHYSICALCPU0 /dev/cpu/0/msr ready\n",
          "\n mcaTest PHYSICALCPU1 /dev/cpu/1/msr unreachable: load the msr module and run as "
          "root\n",
          "\n proctemperatureTest PHYSICALCPU1 a temperature sensor of package 1 unreachable: "}) {
      EXPECT_TRUE(Contains(report, row)) << row << report;
    }
    // Comparing two truth values tests both directions: the row must be there in the second case
    // and absent in the first.
    EXPECT_EQ(Contains(report, "\n realTimeClockTest - /dev/rtc0 or /dev/port not checked: "),
              c.exitStatus == 1)
        << report;

    const Outcome json = RunQvsdiag(sandbox, {"--json", "host-check"});
    EXPECT_EQ(json.exitStatus, c.exitStatus);
    EXPECT_EQ(JsonSchemaViolations(json.out), "") << json.out;
    std::istringstream lines(json.out);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(lines, line);)
      records.push_back(nlohmann::json::parse(line));
    // The checks below index the first two and last two records, and size() - 2 would wrap around
    // on a shorter list, so this has to stop the test first.
    ASSERT_GE(records.size(), 4u) << json.out;
    EXPECT_EQ(records.front()["record"], "run");
    EXPECT_EQ(records.front()["command"], "host-check");
    EXPECT_EQ(records[1]["record"], "hostCheck");
    const nlohmann::json& findings = records[records.size() - 2];
    EXPECT_EQ(findings["record"], "hostCheckSummary");
    // The exit status doubles as the expected count, because the failing case leaves exactly one
    // check unmade.
    EXPECT_EQ(findings["unchecked"], c.exitStatus);
    EXPECT_EQ(findings["disagreements"], 0);
    EXPECT_EQ(records.back()["record"], "summary");
    EXPECT_EQ(records.back()["exitStatus"], c.exitStatus);
    // The record type is tested first because the lookup is on a const object, where operator[]
    // must not be given a key that is absent; other kinds of record need not have a device or
    // test.
    const auto mca = std::find_if(records.begin(), records.end(), [](const nlohmann::json& r) {
      return r["record"] == "readiness" && r["device"] == "PHYSICALCPU1" && r["test"] == "mcaTest";
    });
    // The iterator is dereferenced below, so a missing record has to end the test here.
    ASSERT_NE(mca, records.end()) << json.out;
    EXPECT_EQ((*mca)["ready"], false);
    EXPECT_EQ((*mca)["needs"], "/dev/cpu/1/msr");
    EXPECT_EQ((*mca)["remedy"], "load the msr module and run as root");
  }
}

}  // namespace
}  // namespace qvsdiag_test
