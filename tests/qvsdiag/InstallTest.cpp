// The installed tree: `cmake --install` into a temporary prefix lays out bin/qvsdiag, the two
// libraries under lib/velmo, the catalogs and the manual page; the tree is then moved away from
// where it was installed, and its qvsdiag, run with no QVS_* variable, finds its component and
// catalogs through its own folder and no library path points into the build tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

int Shell(const std::string& command) { return std::system(command.c_str()); }

TEST(Install, InstalledTreeWorksFromAPrefixWithNoBuildDirectory) {
  Sandbox sandbox;
  const fs::path installed = sandbox.Root() / "installed";
  const fs::path moved = sandbox.Root() / "moved";
  ASSERT_EQ(Shell(std::string("'") + QVS_CMAKE_COMMAND + "' --install '" + QVS_BUILD_DIR +
                  "' --prefix '" + installed.string() + "' > /dev/null"),
            0);
  for (const char* file : {"bin/qvsdiag", "lib/velmo/libvelmo.so", "lib/velmo/libqvscommon.so",
                           "share/locale/de/LC_MESSAGES/velmo.mo", "share/man/man1/qvsdiag.1.gz",
                           "share/doc/velmo/qvsdiag.schema.json"}) {
    EXPECT_TRUE(fs::exists(installed / file)) << file;
  }
  fs::rename(installed, moved);
  const fs::path dynamic = sandbox.Root() / "dynamic.txt";
  for (const char* file : {"bin/qvsdiag", "lib/velmo/libvelmo.so", "lib/velmo/libqvscommon.so"}) {
    ASSERT_EQ(Shell("readelf -d '" + (moved / file).string() + "' > '" + dynamic.string() + "'"),
              0);
    EXPECT_FALSE(Contains(ReadFile(dynamic), QVS_BUILD_DIR)) << file << ReadFile(dynamic);
  }

  sandbox.environment.erase("QVS_PLATFORM");
  sandbox.environment["LANG"] = "C.UTF-8";
  sandbox.environment["LANGUAGE"] = "de";
  const Outcome built = RunQvsdiag(sandbox, {"--no-state", "id"});
  ASSERT_EQ(built.exitStatus, 0) << built.err;
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string shown;  // on stdout, or on stderr for the log entry
  };
  const Case cases[] = {
      {{"--no-state", "id"}, 0, built.out},
      {{"--version"}, 0, "qvsdiag 8.6.0.3755A\n"},
      {{"--no-state", "--verbose", "send", "<bogus/>"}, 1, "log: Fehler: "},
  };
  for (const Case& c : cases) {
    Child child(sandbox, c.arguments, false, (moved / "bin/qvsdiag").string());
    const Outcome outcome = child.Wait();
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.arguments.back() << outcome.err;
    EXPECT_TRUE(Contains(outcome.out + outcome.err, c.shown)) << outcome.out << outcome.err;
  }
}

}  // namespace
}  // namespace qvsdiag_test
