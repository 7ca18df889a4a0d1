/*
 * Tells whether the hardware a test needs can be reached and, if not, why. TestAccess finds the
 * test in the HardwareTests table and asks the host library, and UnreachableReason turns a
 * negative answer into a translated sentence through AccessReason and NeedsText.
 */
#include "Readiness.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Text.h"

namespace qvsdiag {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The last value in a row says whether the check is made for the device's own package.
const std::vector<HardwareTest>& HardwareTests() {
  static const std::vector<HardwareTest> tests = {
      {"realTimeClockTest", dvmHardware::cmosClock, false},
      {"refreshTimerTest", dvmHardware::ioPorts, false},
      {"mcaTest", dvmHardware::msr, true},
      {"powerStateTest", dvmHardware::cpufreq, false},
      {"proctemperatureTest", dvmHardware::healthSensors, true},
  };
  return tests;
}

std::uint32_t PackageOfDevice(const std::string& device) {
  // Searches backwards for the last character that is not a digit; base() then points at the first
  // trailing digit, so "cpu12" gives 12. The cast is needed because isdigit is undefined for
  // negative char values.
  const auto digits = std::find_if(device.rbegin(), device.rend(), [](char c) {
                        return !std::isdigit(static_cast<unsigned char>(c));
                      }).base();
  // No trailing digits, or more than nine, give package 0. Nine digits reach 999999999 at most,
  // which fits in 32 bits.
  if (digits == device.end() || device.end() - digits > 9) return 0;
  return static_cast<std::uint32_t>(std::strtoul(&*digits, nullptr, 10));
}

// An empty result means the table lists no hardware for this test, not that access failed.
std::optional<dvmHardwareAccess> TestAccess(const std::string& device, const std::string& test) {
  for (const HardwareTest& entry : HardwareTests()) {
    if (test != entry.test) continue;
    return dvmCheckHardwareAccess(entry.hardware, entry.perPackage ? PackageOfDevice(device) : 0);
  }
  return std::nullopt;
}

namespace {

// The host library's remedies and the words of what is needed, for the catalog tools; the paths
// in them are names and stay as they are.
[[maybe_unused]] const char* const kHostTexts[] = {
    N_("load the msr module"),
    N_("load the msr module and run as root"),
    N_("run as root"),
    N_("run where /dev/port exists (containers usually have none)"),
    N_("run as root where /dev/port exists (containers usually have none)"),
    N_("run where /dev/rtc0 or /dev/port exists (containers usually have none)"),
    N_("run as root where /dev/rtc0 or /dev/port exists (containers usually have none)"),
    N_("this machine offers no frequency control (virtual machines usually have none)"),
    N_("load the coretemp (Intel) or k10temp (AMD) module (virtual machines have no sensors)"),
    N_("refused even to root (a container without CAP_SYS_RAWIO, or the kernel's lockdown)"),
    N_("its sensor gives no reading"),
    N_("the sensor driver lists no sensor for this package"),
    N_("the kernel's topology (/sys/devices/system/cpu) lists none; mount sysfs"),
};

// "write access to PATH", "a temperature sensor of package 1": the words translated, the path or
// number kept.
std::string NeedsText(const std::string& needs) {
  static const char* const kClock = N_("/dev/rtc0 or /dev/port");
  if (needs == kClock) return _(kClock);
  static const char* const kPrefixes[] = {
      N_("write access to"), N_("a temperature sensor of package"), N_("a processor of package")};
  for (const char* prefix : kPrefixes) {
    // The space belongs to the match, so what follows is exactly the path or number, which is
    // appended untranslated.
    const std::string words = std::string(prefix) + " ";
    if (needs.rfind(words, 0) == 0)
      return std::string(_(prefix)) + " " + needs.substr(words.size());
  }
  // Wording that matches nothing above is shown untranslated.
  return needs;
}

}  // namespace

// Joins the parts as "needs write access to /dev/port: run as root", leaving out the colon when
// there is no remedy. The remedy is looked up by its whole text, so a translation is found only if
// the wording matches the catalog's exactly.
std::string AccessReason(const dvmHardwareAccess& access) {
  return std::string(_("needs")) + " " + NeedsText(access.needs) +
         (access.remedy.empty() ? "" : ": " + _(access.remedy));
}

std::string UnreachableReason(const std::string& device, const std::string& test) {
  const auto access = TestAccess(device, test);
  // Only a check that was made and came out negative gives a reason; an unlisted test or a check
  // that was not made returns empty text, as a ready one does.
  if (!access || !access->checked || access->ready) return "";
  return AccessReason(*access);
}

}  // namespace qvsdiag
