// The one place the Linux back end takes its file-system root from: every reader of sysfs, /proc,
// /dev and the firmware tables resolves its absolute paths against it, so tests can point the
// back end at a fixture tree through the environment variable QVS_SYSROOT.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qvscommon/platform/smbios/SmbiosTable.h"

namespace qvs {

class HostFiles {
 public:
  explicit HostFiles(const std::string& root);
  // The root QVS_SYSROOT names; "/" when it is unset or empty.
  static HostFiles FromEnvironment();

  // `absolute` begins with "/".
  std::string Path(const std::string& absolute) const { return root_ + absolute; }
  std::optional<std::string> Text(const std::string& absolute) const;
  // The first line without its line end and without surrounding blanks.
  std::optional<std::string> Line(const std::string& absolute) const;
  // The first line read as a decimal integer.
  std::optional<long long> Number(const std::string& absolute) const;
  std::optional<Bytes> Binary(const std::string& absolute) const;
  std::vector<std::string> List(const std::string& absoluteDirectory) const;
  // The last component of a symbolic link's target ("0000:00:18.3" for a device link), or nothing
  // when the path is no link.
  std::optional<std::string> LinkName(const std::string& absolute) const;

 private:
  std::string root_;  // without a trailing "/"
};

// A whole decimal number, or nothing (blanks around it are allowed).
std::optional<long long> ParseDecimal(const std::string& text);

// The numbers N of the names that read prefix + N + suffix ("cpu12", "temp3_label"), ascending.
std::vector<int> NumberedNames(const std::vector<std::string>& names, const std::string& prefix,
                               const std::string& suffix = "");

}  // namespace qvs
