#include "common/misc/locks_u.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

// Runs each test inside its installation directory: lock files live in the
// working directory.
class Locks : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(inst_.home().c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(chdir(old_), 0); }
  char old_[4096];
};

// A child process that holds a lock on command: it takes the lock, reports
// "L" on its pipe, waits for one byte, releases it (when asked with 'E') or
// ends holding it ('X'), and reports "U" before exiting.
class Holder {
 public:
  explicit Holder(const char* name) {
    EXPECT_EQ(pipe(to_child_), 0);
    EXPECT_EQ(pipe(from_child_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      int h = Lck_CreateMutex(name);
      if (h < 0 || Lck_MutexBegin(h, nullptr) != 0) _exit(2);
      (void)!write(from_child_[1], "L", 1);
      char cmd = 0;
      if (read(to_child_[0], &cmd, 1) != 1) _exit(3);
      if (cmd == 'E' && Lck_MutexEnd(h) != 0) _exit(4);
      (void)!write(from_child_[1], "U", 1);
      if (cmd == 'E' && read(to_child_[0], &cmd, 1) != 1) _exit(5);
      _exit(0);
    }
    char c = 0;
    EXPECT_EQ(read(from_child_[0], &c, 1), 1);
    EXPECT_EQ(c, 'L');
  }
  // Sends a command and waits for the child's answer.
  void Command(char cmd) {
    EXPECT_EQ(write(to_child_[1], &cmd, 1), 1);
    char c = 0;
    EXPECT_EQ(read(from_child_[0], &c, 1), 1);
    EXPECT_EQ(c, 'U');
  }
  int Finish() {
    char cmd = 'Q';
    (void)!write(to_child_[1], &cmd, 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int to_child_[2];
  int from_child_[2];
  pid_t pid_;
};

TEST_F(Locks, SecondProcessSeesTheLockHeldUntilReleased) {
  int h = Lck_CreateMutex("ckds");
  ASSERT_GT(h, 0);
  EXPECT_TRUE(FileExists("LCK.ckds"));
  {
    Holder holder("ckds");
    EXPECT_EQ(Lck_MutexTest(h), 0);  // held by the other process
    holder.Command('E');             // the holder releases it
    EXPECT_EQ(Lck_MutexTest(h), 1);  // free, and now ours
    EXPECT_EQ(Lck_MutexTest(h), 1);  // within the holding process: 1
    EXPECT_EQ(Lck_MutexEnd(h), 0);
    EXPECT_EQ(holder.Finish(), 0);
  }
  {
    Holder holder("ckds");
    EXPECT_EQ(Lck_MutexTest(h), 0);
    holder.Command('X');  // the holder ends without releasing
    EXPECT_EQ(holder.Finish(), 0);
    EXPECT_EQ(Lck_MutexTest(h), 1);  // free once the holder is gone
  }
  EXPECT_EQ(Lck_DestroyMutex(h, "ckds"), 0);
  EXPECT_FALSE(FileExists("LCK.ckds"));
}

TEST_F(Locks, TestTakesTheLockSoOthersSeeItHeld) {
  int h = Lck_CreateMutex("CFGCMD");
  ASSERT_GT(h, 0);
  ASSERT_EQ(Lck_MutexTest(h), 1);
  pid_t pid = fork();
  if (pid == 0) {
    int other = Lck_CreateMutex("CFGCMD");
    _exit(other > 0 && Lck_MutexTest(other) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Lck_DestroyMutex(h, nullptr), 0);
}

TEST_F(Locks, CreateKeepsContentAndDestroyRemovesOnlyWithName) {
  WriteFile("LCK.keep", "contenido previo");
  int h = Lck_CreateMutex("keep");
  ASSERT_GT(h, 0);
  EXPECT_EQ(ReadFile("LCK.keep"), "contenido previo");
  EXPECT_EQ(Lck_MutexBegin(h, "ABCDEFG"), 4);  // data: its first 4 bytes at offset 0
  EXPECT_EQ(ReadFile("LCK.keep"), "ABCDenido previo");
  EXPECT_EQ(Lck_MutexEnd(h), 0);
  EXPECT_EQ(Lck_DestroyMutex(h, nullptr), 0);
  EXPECT_TRUE(FileExists("LCK.keep"));
  h = Lck_CreateMutex("keep");
  EXPECT_EQ(Lck_DestroyMutex(h, "keep"), 0);
  EXPECT_FALSE(FileExists("LCK.keep"));
}

TEST_F(Locks, OpenCountLimitAndInvalidHandles) {
  int handles[LCK_MAX_ABIERTOS];
  for (int i = 0; i < LCK_MAX_ABIERTOS; ++i) {
    handles[i] = Lck_CreateMutex(std::string("n").append(std::to_string(i)).c_str());
    ASSERT_GT(handles[i], 0) << i;
  }
  EXPECT_EQ(Lck_CreateMutex("extra"), -1);
  EXPECT_FALSE(FileExists("LCK.extra"));
  EXPECT_EQ(Lck_DestroyMutex(handles[0], nullptr), 0);
  int again = Lck_CreateMutex("extra");
  EXPECT_GT(again, 0);
  EXPECT_EQ(Lck_DestroyMutex(again, "extra"), 0);
  for (int i = 1; i < LCK_MAX_ABIERTOS; ++i) Lck_DestroyMutex(handles[i], nullptr);

  for (int bad : {-1, 0}) {
    EXPECT_EQ(Lck_MutexTest(bad), 0);
    EXPECT_EQ(Lck_MutexBegin(bad, nullptr), -1);
    EXPECT_EQ(Lck_MutexEnd(bad), -1);
    EXPECT_EQ(Lck_DestroyMutex(bad, nullptr), -1);
  }
  // A directory that cannot hold the file gives -1.
  EXPECT_EQ(Lck_CreateMutex("no/such/dir"), -1);
}

// A lock named by a full path is the same lock region as the LCK files:
// another process sees it held until it is released, from any directory.
TEST_F(Locks, LockByPathExcludesOtherProcessesUntilReleased) {
  const std::string path = inst_.path("tmp/LCK.almacen");
  const mode_t mascara = umask(0);  // the lock file's mode does not follow the umask
  const int fd = Lck_BloquearRuta(path.c_str());
  umask(mascara);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto otro_la_toma = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir("/") != 0) _exit(2);
      const int h = open(path.c_str(), O_RDWR);
      _exit(h > 0 && lseek(h, 0, SEEK_SET) == 0 && lockf(h, F_TLOCK, LCK_REGION) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(otro_la_toma());
  Lck_LiberarRuta(fd);
  EXPECT_TRUE(otro_la_toma());
  EXPECT_EQ(Lck_BloquearRuta(inst_.path("no/such/dir/LCK.x").c_str()), -1);
  EXPECT_EQ(Lck_BloquearRuta(nullptr), -1);
  Lck_LiberarRuta(-1);  // ignored
}

}  // namespace
