/*
 * Reads text, numbers, binary data, directory listings and link targets below a configurable root.
 * Line builds on Text and Number on Line, so a file that cannot be read yields nothing at each
 * level. The free functions ParseDecimal and NumberedNames interpret file contents and directory
 * entries for the other readers.
 */
#include "qvscommon/platform/linux/HostFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qvscommon/platform/FileReading.h"

namespace qvs {

namespace {

std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<long long> ParseDecimal(const std::string& text) {
  const std::string trimmed = Trimmed(text);
  if (trimmed.empty()) return std::nullopt;
  // strtoll reports overflow only through errno and never clears it, so an older error must be
  // wiped first.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(trimmed.c_str(), &end, 10);
  // Stopping before the end means trailing text: "12 MHz" is refused, not read as 12.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::vector<int> NumberedNames(const std::vector<std::string>& names, const std::string& prefix,
                               const std::string& suffix) {
  std::vector<int> numbers;
  for (const std::string& name : names) {
    // The size test ensures at least one character between prefix and suffix, and keeps the two
    // from overlapping in a short name.
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Entries such as "cpufreq" beside "cpu0" are dropped here. Nine digits at most keep std::stoi
    // within int, as 999999999 still fits.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    numbers.push_back(std::stoi(digits));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Path simply concatenates, so "/" must become the empty string: "/" and "/proc/cpuinfo" then give
// "/proc/cpuinfo", not "//proc/cpuinfo".
HostFiles::HostFiles(const std::string& root) : root_(root) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

HostFiles HostFiles::FromEnvironment() {
  const char* root = std::getenv("QVS_SYSROOT");
  return HostFiles(root != nullptr && *root != '\0' ? root : "/");
}

std::optional<std::string> HostFiles::Text(const std::string& absolute) const {
  return ReadFileText(Path(absolute));
}

std::optional<std::string> HostFiles::Line(const std::string& absolute) const {
  auto text = Text(absolute);
  if (!text) return std::nullopt;
  // Without a line end, find returns npos and the whole text is taken. An empty file gives an
  // empty string, not nothing.
  return Trimmed(text->substr(0, text->find('\n')));
}

std::optional<long long> HostFiles::Number(const std::string& absolute) const {
  auto line = Line(absolute);
  if (!line) return std::nullopt;
  return ParseDecimal(*line);
}

std::optional<Bytes> HostFiles::Binary(const std::string& absolute) const {
  return ReadFileBytes(Path(absolute));
}

std::vector<std::string> HostFiles::List(const std::string& absoluteDirectory) const {
  return ListDirectory(Path(absoluteDirectory));
}

std::optional<std::string> HostFiles::LinkName(const std::string& absolute) const {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(Path(absolute), error);
  // The target need not exist, as only its name is used. A target ending in "/" has no last
  // component and gives nothing.
  if (error || target.filename().empty()) return std::nullopt;
  return target.filename().string();
}

}  // namespace qvs
