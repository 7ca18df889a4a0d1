// The German catalogs are whole: xgettext over the component's and qvsdiag's sources finds no text
// that po/de lacks, and with LANG=de_DE.UTF-8 a quick run-all reads German apart from the error
// texts the component keeps English, names and values, and so does the help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Program.h"

namespace qvsdiag_test {
namespace {

// The source tree's path is fixed when the test is built, so sources and catalogs are found from
// any working directory.
const std::string kSource = QVS_SOURCE_DIR;

struct Result {
  int status;
  std::string out;
};

// Runs a command line through the shell and returns its exit status with its output. The pipe is
// read to its end before pclose, so a command with much output cannot block. The status is -1 when
// the pipe cannot be opened or the shell does not exit normally. For a pipeline it is the status
// of the last command, and the appended redirection also applies to that one.
Result Shell(const std::string& command) {
  Result result{-1, ""};
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      result.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

TEST(Catalogs, GermanHasEveryTextTheSourcesTranslate) {
  if (Shell("command -v xgettext && command -v msgcmp").status != 0) {
    GTEST_SKIP() << "no xgettext or msgcmp (gettext)";
  }
  struct Case {
    const char* folder;
    std::vector<const char*> keywords;
    const char* catalog;
  };
  // The two source folders mark their texts with different functions, so each is extracted with
  // its own keywords and compared with its own catalog.
  const Case cases[] = {
      {"velmo", {"Translate", "N_"}, "po/de/velmo.po"},
      {"qvsdiag", {"_", "N_"}, "po/de/qvsdiag.po"},
  };
  Sandbox sandbox;
  for (const Case& c : cases) {
    const std::string pot = (sandbox.Root() / (std::string(c.folder) + ".pot")).string();
    std::string keywords;
    for (const char* keyword : c.keywords) keywords += std::string(" --keyword=") + keyword;
    // Sorting gives xgettext the same file order on each machine; "-f -" makes it read the file
    // names from the pipe.
    const Result extracted =
        Shell("find '" + kSource + "/" + c.folder + "' -name '*.cpp' -o -name '*.h' | sort | " +
              "xgettext --from-code=UTF-8 --omit-header" + keywords + " -f - -o '" + pot + "'");
    ASSERT_EQ(extracted.status, 0) << extracted.out;
    // xgettext writes no file when it finds no text, so a wrong keyword or folder would leave
    // nothing to compare; this stops the test at that point.
    ASSERT_FALSE(ReadFile(pot).empty()) << c.folder << ": no text found";
    // msgcmp fails when the template contains a message that the catalog does not translate.
    const Result compared = Shell("msgcmp '" + kSource + "/" + c.catalog + "' '" + pot + "'");
    EXPECT_EQ(compared.status, 0) << c.catalog << " lacks texts of " << c.folder << ":\n"
                                  << compared.out;
  }
}

TEST(Catalogs, AQuickRunAllReadsGerman) {
  // The locale list spells the name de_DE.utf8 while LANG below uses de_DE.UTF-8; both mean the
  // same locale. The pattern has to match a whole line, in either case.
  if (Shell("locale -a | grep -qix de_DE.utf8").status != 0) {
    GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup.sh generates it)";
  }
  Sandbox sandbox;  // the two-socket platform
  sandbox.environment["LANG"] = "de_DE.UTF-8";
  const Outcome outcome =
      RunQvsdiag(sandbox, {"--no-state", "run-all", "PHYSICALCPU0", "--quick", "retries=0"});
  for (const char* german : {"Zusammenfassung:", "Gerät", "Ergebnis", "bestanden",
                             "übersprungen (zerstörend; --destructive führt ihn aus)"}) {
    EXPECT_TRUE(Contains(outcome.out, german)) << german << "\n" << outcome.out;
  }
  // These words carry just enough context not to hit text that rightly stays: the German hint
  // itself contains "--destructive", so only "destructive;" with its semicolon proves an English
  // sentence.
  for (const char* english : {"summary:", "passed", "skipped", "failed", "verdict", "elapsed",
                              "destructive;", "not a quick test", "tests:"}) {
    EXPECT_FALSE(Contains(outcome.out, english)) << english << "\n" << outcome.out;
  }
  const Outcome help = RunQvsdiag(sandbox, {"run", "--help"});
  for (const char* german : {"Optionen:", "Beispiel:", "Führt TEST auf DEVICE aus"}) {
    EXPECT_TRUE(Contains(help.out, german)) << german << "\n" << help.out;
  }
  // The catalog's test and property names come from the component, so this checks its
  // translations, while the help above checks qvsdiag's own.
  const Outcome catalog = RunQvsdiag(sandbox, {"--no-state", "catalog"});
  for (const char* german : {"Geschwindigkeitstest", "Anzahl der Kerne", "Eigenschaften:"}) {
    EXPECT_TRUE(Contains(catalog.out, german)) << german << "\n" << catalog.out;
  }
}

}  // namespace
}  // namespace qvsdiag_test
