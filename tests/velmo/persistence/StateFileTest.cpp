// Saving and reading the state file on a real file system. A save must replace the file a link
// leads to and keep the link, the old mode and owner; give a new file the umask's mode; fall back
// to writing in place where the folder takes no new file; report a save that wrote nothing; and
// remove the temporary files a killed save left, but not one a live save holds locked. Reading
// must never wait on a pipe. Decided by the files' contents, modes and owners afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/XmlObject.h"
#include "persistence/StateFile.h"

namespace {

namespace fs = std::filesystem;

// The unprivileged user an administrator's test child becomes.
constexpr uid_t kNobody = 65534;

class StateFileOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "velmo_statefile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // The unprivileged child of InUnprivilegedChild must reach the files.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }

  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_directory() && !entry.is_symlink()) chmod(entry.path().c_str(), 0755);
    }
    fs::remove_all(dir);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  static XmlObject State(const std::string& text) {
    XmlObject state;
    state.name = "state";
    state.content = text;
    return state;
  }

  static bool Save(const std::string& path, const std::string& text,
                   std::vector<std::string>* reports = nullptr) {
    return persist::WriteStateFile(State(text), path, [reports](const std::string& reason) {
      if (reports) reports->push_back(reason);
    });
  }

  static std::string Restored(const std::string& path) {
    const auto read = persist::ReadStateFile<XmlObject>(path, "state");
    return read ? read->content : "(nothing)";
  }

  std::vector<std::string> Entries(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir;
};

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Runs `body` in a child process bound by file modes: the administrator's child becomes the
// unprivileged user first. True when `body` returned true.
bool InUnprivilegedChild(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(StateFileOnDisk, SaveReplacesTheLinksTargetKeepingLinkModeAndOwner) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  const std::string target = Path("real/state.bin");
  ASSERT_TRUE(Save(target, "old"));
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const bool administrator = geteuid() == 0;
  if (administrator) {
    ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(symlink("real/state.bin", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("link", Path("link-to-link").c_str()), 0);

  std::vector<std::string> reports;
  ASSERT_TRUE(Save(Path("link-to-link"), "new", &reports));
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(S_ISLNK(StatOf(Path("link")).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(Path("link-to-link")).st_mode));
  EXPECT_EQ(Restored(target), "new");
  const struct stat saved = StatOf(target);
  EXPECT_EQ(saved.st_mode & 07777, 0640u);
  if (administrator) {
    EXPECT_EQ(saved.st_uid, kNobody);
    EXPECT_EQ(saved.st_gid, kNobody);
  }
  EXPECT_EQ(Entries(Path("real")), std::vector<std::string>{"state.bin"}) << "no temporary left";
}

// A link in a sticky world-writable folder (as under /tmp) is followed only when it is the
// caller's own or the folder owner's, as the kernel's protected-symlinks rule has it; another
// user's link there could lead an administrator's save onto any file, or create one anywhere.
TEST_F(StateFileOnDisk, LinksInASharedFolderAreFollowedOnlyWhereTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  const struct {
    const char* what;
    uid_t linkOwner;
    uid_t folderOwner;
    bool targetExists;
    bool followed;
  } cases[] = {
      {"another user's link to root's file", kNobody, 0, true, false},
      {"another user's dangling link", kNobody, 0, false, false},
      {"the caller's own link", 0, 0, true, true},
      {"the folder owner's link", kNobody, kNobody, true, true},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string shared = Path("shared" + std::to_string(++number));
    const std::string target = Path("target" + std::to_string(number));
    const std::string link = shared + "/state.bin";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    if (c.targetExists) {
      ASSERT_TRUE(Save(target, "root's"));
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    if (lchown(link.c_str(), c.linkOwner, c.linkOwner) != 0) {
      GTEST_SKIP() << "a link cannot be given to user " << c.linkOwner << " here";
    }

    EXPECT_EQ(Restored(link), c.followed && c.targetExists ? "root's" : "(nothing)") << c.what;
    std::vector<std::string> reports;
    EXPECT_EQ(Save(link, "component", &reports), c.followed) << c.what;
    EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode)) << c.what;
    if (c.followed) {
      EXPECT_EQ(Restored(target), "component") << c.what;
      EXPECT_TRUE(reports.empty()) << c.what;
    } else {
      if (c.targetExists) {
        EXPECT_EQ(Restored(target), "root's") << c.what;
      } else {
        EXPECT_NE(access(target.c_str(), F_OK), 0) << c.what << ": nothing created";
      }
      ASSERT_EQ(reports.size(), 1u) << c.what;
      EXPECT_NE(reports[0].find("another user"), std::string::npos) << reports[0];
    }
  }
}

// An unchanged state leaves the file as it is (the same inode, no temporary, no rename); a state
// of the same length but other bytes replaces it.
TEST_F(StateFileOnDisk, UnchangedStateLeavesTheFileAlone) {
  const std::string path = Path("state.bin");
  ASSERT_TRUE(Save(path, "devices"));
  struct stat first {};
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  ASSERT_TRUE(Save(path, "devices"));
  struct stat again {};
  ASSERT_EQ(stat(path.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino);
  ASSERT_TRUE(Save(path, "DEVICES"));
  struct stat changed {};
  ASSERT_EQ(stat(path.c_str(), &changed), 0);
  EXPECT_NE(changed.st_ino, first.st_ino);
  const std::unique_ptr<Persistent> read = persist::ReadStateObject(path);
  auto* state = dynamic_cast<XmlObject*>(read.get());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->content, "DEVICES");
}

TEST_F(StateFileOnDisk, NewFileTakesTheUsualModeUnderTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    const mode_t previous = umask(mask);
    const std::string path = Path("new-" + std::to_string(mask));
    const bool saved = Save(path, "fresh");
    umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0666 & ~mask) << "umask " << mask;
    EXPECT_EQ(Restored(path), "fresh");
  }
}

TEST_F(StateFileOnDisk, FolderThatTakesNoNewFileGetsTheFileWrittenInPlace) {
  ASSERT_EQ(mkdir(Path("fixed").c_str(), 0755), 0);
  const std::string path = Path("fixed/state.bin");
  ASSERT_TRUE(Save(path, "a longer old state"));
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("fixed").c_str(), 0555), 0);

  EXPECT_TRUE(InUnprivilegedChild([&] {
    bool reported = false;
    const bool saved =
        persist::WriteStateFile(State("short"), path, [&](const std::string&) { reported = true; });
    return saved && !reported;
  }));
  EXPECT_EQ(Restored(path), "short") << "rewritten and cut to the new length";
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0666u);
}

TEST_F(StateFileOnDisk, SaveThatWritesNothingIsReportedAndHarmsNothing) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {Path("missing/state.bin"), "No such file or directory"},
      {Path("pipe"), "not a regular file"},
      {Path("folder"), "not a regular file"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reports;
    EXPECT_FALSE(Save(c.path, "lost", &reports)) << c.path;
    ASSERT_EQ(reports.size(), 1u) << c.path;
    EXPECT_NE(reports[0].find(c.reason), std::string::npos) << reports[0];
  }
  EXPECT_TRUE(S_ISFIFO(StatOf(Path("pipe")).st_mode));
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"folder", "pipe"}));
}

TEST_F(StateFileOnDisk, StaleTemporariesGoAtTheNextStartOrSaveButNotALiveSaves) {
  const std::string path = Path("state.bin");
  ASSERT_TRUE(Save(path, "kept"));
  const std::vector<std::string> untouched = {
      "other.bin.saving.Cc3Cc3",    // another state file's
      "state.bin.backup",           // not a temporary name
      "state.bin.saving.toolong1",  // not a temporary name
      "state.bin.saving.Live22",    // locked by a save in progress
  };
  for (const bool atStart : {true, false}) {
    for (const char* name : {"state.bin.saving.Dead11", "state.bin.saving.dead99"}) {
      close(open(Path(name).c_str(), O_CREAT | O_WRONLY, 0600));
    }
    for (const std::string& name : untouched) {
      close(open(Path(name).c_str(), O_CREAT | O_WRONLY, 0600));
    }
    // flock locks belong to the open file, so this one holds off the cleaner in this process too.
    const int live = open(Path("state.bin.saving.Live22").c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    if (atStart) {
      EXPECT_EQ(Restored(path), "kept");
    } else {
      EXPECT_TRUE(Save(path, "kept"));
    }
    close(live);
    std::vector<std::string> expected = untouched;
    expected.push_back("state.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir), expected) << (atStart ? "at start" : "at save");
  }
}

TEST_F(StateFileOnDisk, SavesKilledMidwayNeverTearTheFileAndTheirLeftoversGo) {
  const std::string path = Path("state.bin");
  const std::string big(1 << 20, 'x');
  ASSERT_TRUE(Save(path, big));
  for (int kill = 0; kill < 10; ++kill) {
    const pid_t child = fork();
    if (child == 0) {
      for (;;) Save(path, big);
    }
    usleep(20000);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(Restored(path), big) << "after kill " << kill;
  }
  ASSERT_TRUE(Save(path, "last"));
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"state.bin"});
}

TEST_F(StateFileOnDisk, ReadingNeverWaitsOnAPipeAndRefusesIt) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  EXPECT_EQ(persist::ReadStateObject(Path("pipe")), nullptr);
  EXPECT_EQ(persist::ReadStateObject(Path("absent")), nullptr);
}

}  // namespace
