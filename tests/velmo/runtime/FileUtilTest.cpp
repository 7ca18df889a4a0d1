// File locks and FileExists. lockf locks belong to a process, so a forked child probes them
// with F_TLOCK and reports through its exit status whether the region was free. FileExists must
// answer at once for a pipe, which a blocking open would wait on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/FileUtil.h"

namespace {

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "velmo_runtime_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A file of `size` bytes, open for reading and writing.
  int MakeFile(const std::string& name, off_t size) {
    const int fd = open((dir + "/" + name).c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    return fd;
  }

  std::string dir;
};

// Whether another process may lock `length` bytes of the file from `start` (0: to its end).
bool FreeForOtherProcess(const std::string& path, off_t start, off_t length) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    const bool free =
        fd >= 0 && lseek(fd, start, SEEK_SET) == start && lockf(fd, F_TLOCK, length) == 0;
    _exit(free ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using FileLock = TempDir;

TEST_F(FileLock, LockHoldsOffOtherProcessesUntilUnlocked) {
  const int fd = MakeFile("locked", 100);
  const std::string path = dir + "/locked";
  lockfile(fd);
  EXPECT_FALSE(FreeForOtherProcess(path, 0, 0));
  unlockfile(fd);
  EXPECT_TRUE(FreeForOtherProcess(path, 0, 0));
  close(fd);
}

TEST_F(FileLock, LockCoversTheWholeFileWhateverThePositionAndKeepsIt) {
  const int fd = MakeFile("partly", 100);
  const std::string path = dir + "/partly";
  ASSERT_EQ(lseek(fd, 40, SEEK_SET), 40);
  lockfile(fd);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 40);
  EXPECT_FALSE(FreeForOtherProcess(path, 0, 1)) << "the bytes before the position";
  EXPECT_FALSE(FreeForOtherProcess(path, 99, 1));
  EXPECT_FALSE(FreeForOtherProcess(path, 500, 1)) << "bytes the file grows into";
  unlockfile(fd);
  EXPECT_TRUE(FreeForOtherProcess(path, 0, 0));
  close(fd);
}

using FileExistsTest = TempDir;

TEST_F(FileExistsTest, ReadableFilesAndDirectoriesExist) {
  close(MakeFile("present", 0));
  EXPECT_TRUE(FileExists(dir + "/present"));
  EXPECT_TRUE(FileExists(dir));
  EXPECT_FALSE(FileExists(dir + "/missing"));
  EXPECT_FALSE(FileExists(""));
}

TEST_F(FileExistsTest, PipeExistsWithoutWaitingForAWriter) {
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  EXPECT_TRUE(FileExists(dir + "/pipe"));
}

TEST_F(FileExistsTest, UnreadableFileDoesNotExist) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "the administrator reads every file";
  }
  close(MakeFile("secret", 0));
  ASSERT_EQ(chmod((dir + "/secret").c_str(), 0), 0);
  EXPECT_FALSE(FileExists(dir + "/secret"));
}

}  // namespace
