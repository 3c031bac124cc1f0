#include "common/misc/es_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::InstallationTest;

class EsFd : public InstallationTest {};

// A pipe hands data over in pieces: the whole-read helper must gather them
// all, and stop short only at the end of the stream.
TEST_F(EsFd, ReadGathersShortPiecesUntilTheEnd) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string sent(100000, 'q');
  std::thread writer([&] {
    for (size_t at = 0; at < sent.size(); at += 777) {
      const size_t n = std::min<size_t>(777, sent.size() - at);
      ASSERT_EQ(FdEscribirTodo(p[1], sent.data() + at, n), 0);
    }
    close(p[1]);
  });
  std::string got(sent.size() + 10, '\0');
  EXPECT_EQ(FdLeerTodo(p[0], got.data(), got.size()), static_cast<ssize_t>(sent.size()));
  writer.join();
  close(p[0]);
  got.resize(sent.size());
  EXPECT_EQ(got, sent);
}

TEST_F(EsFd, PositionedTransfersLeaveTheFilePositionAlone) {
  const std::string path = inst_.path("tmp/pos");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(FdEscribirTodo(fd, "0123456789", 10), 0);
  ASSERT_EQ(FdEscribirTodo(fd, "AB", 2, 4), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
  char buf[16] = {};
  EXPECT_EQ(FdLeerTodo(fd, buf, 8, 6), 4);  // only 4 bytes left past offset 6
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(FdLeerTodo(fd, buf, sizeof buf, 0), 10);
  EXPECT_EQ(std::string(buf, 10), "0123AB6789");
  close(fd);
  // Errors come back as -1 with errno.
  EXPECT_EQ(FdEscribirTodo(-1, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(FdLeerTodo(-1, buf, 1), -1);
}

TEST_F(EsFd, ReplacementKeepsTheModeAskedFor) {
  const std::string path = inst_.path("tmp/fichero");
  const std::string temp = path + ".tmp";
  qvn::test::WriteFile(path, "viejo");
  const mode_t old_mask = umask(027);
  // Without syncs (a record removed again at once) the file is replaced the
  // same way.
  struct Case {
    unsigned mode;
    bool exact;
    bool durable;
    unsigned expected;
  } cases[] = {{0666, false, true, 0640}, {0600, true, true, 0600}, {0666, true, true, 0666},
               {0600, true, false, 0600}, {0666, false, false, 0640}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string content = "nuevo" + std::to_string(n++);
    ASSERT_EQ(FdReemplazarFichero(path.c_str(), temp.c_str(), content.data(), content.size(), c.mode, c.exact,
                                  nullptr, c.durable),
              0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected) << std::oct << c.mode << " exact " << c.exact << " durable " << c.durable;
    EXPECT_EQ(qvn::test::ReadFile(path), content);
    EXPECT_FALSE(qvn::test::FileExists(temp));
  }
  umask(old_mask);
  // A temporary file that cannot be made leaves the old file as it was.
  for (bool durable : {true, false}) {
    EXPECT_EQ(FdReemplazarFichero(path.c_str(), inst_.path("no/existe").c_str(), "x", 1, 0600, true, nullptr, durable),
              -1);
    EXPECT_EQ(qvn::test::ReadFile(path), "nuevo4");
  }
}

// Only a regular file is opened: a FIFO in its place is refused at once,
// never waited on (no writer ever comes here), and a link is not followed.
TEST_F(EsFd, OnlyARegularFileIsOpenedAndNothingElseBlocks) {
  const std::string dir = inst_.path("tmp");
  qvn::test::WriteFile(dir + "/regular", "dato");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir + "/regular").c_str(), (dir + "/enlace").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/dir").c_str(), 0700), 0);
  struct Caso {
    const char* nombre;
    int flags;
    const char* que;  // null: opened
    int err;
  };
  const Caso casos[] = {
      {"regular", O_RDONLY, nullptr, 0},        {"regular", O_RDWR | O_CREAT, nullptr, 0},
      {"nuevo", O_RDWR | O_CREAT, nullptr, 0},  {"fifo", O_RDONLY, "FIFO", EINVAL},
      {"fifo", O_RDWR, "FIFO", EINVAL},         {"enlace", O_RDONLY, "enlace simbolico", ELOOP},
      {"enlace", O_RDWR | O_CREAT, "enlace simbolico", ELOOP},
      {"dir", O_RDONLY, "directorio", EISDIR},  {"falta", O_RDONLY, "", ENOENT},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string que;
    errno = 0;
    const int fd = FdAbrirRegular((dir + "/" + c.nombre).c_str(), c.flags, 0640, &que);
    if (c.que == nullptr) {
      ASSERT_GE(fd, 0);
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      close(fd);
      continue;
    }
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(que, c.que);
  }
  EXPECT_EQ(qvn::test::ReadFile(dir + "/regular"), "dato");
}

}  // namespace
