#include "platform/utiles/ficheros.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

class Ficheros : public qvn::test::InstallationTest {
 protected:
  std::string P(const std::string& rel) const { return inst_.path(rel); }
};

TEST_F(Ficheros, OpenModes) {
  const std::string f = P("tmp/modo");
  // 1: create or truncate, and read back at any offset.
  FILE* w = FileOpen(f.c_str(), FILE_CREA);
  ASSERT_NE(w, nullptr);
  fputs("0123456789", w);
  fseek(w, 3, SEEK_SET);
  EXPECT_EQ(fgetc(w), '3');
  FileClose(w);
  // 3: existing file, read and write in place.
  FILE* rw = FileOpen(f.c_str(), FILE_LEE_ESCRIBE);
  ASSERT_NE(rw, nullptr);
  fseek(rw, 2, SEEK_SET);
  fputs("AB", rw);
  FileClose(rw);
  EXPECT_EQ(ReadFile(f), "01AB456789");
  // 4: append.
  FILE* a = FileOpen(f.c_str(), FILE_ANADE);
  fputs("!", a);
  FileClose(a);
  // 2: read.
  FILE* r = FileOpen(f.c_str(), FILE_LEE);
  ASSERT_NE(r, nullptr);
  char buf[32] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, r), 11u);
  EXPECT_EQ(fputc('x', r), EOF);  // read only
  FileClose(r);
  EXPECT_STREQ(buf, "01AB456789!");
  // 1 again truncates.
  FileClose(FileOpen(f.c_str(), FILE_CREA));
  EXPECT_EQ(ReadFile(f), "");

  errno = 0;
  EXPECT_EQ(FileOpen(P("tmp/falta").c_str(), FILE_LEE), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(FileOpen(P("tmp/falta").c_str(), FILE_LEE_ESCRIBE), nullptr);
  EXPECT_FALSE(FileExists(P("tmp/falta")));
  errno = 0;
  EXPECT_EQ(FileOpen(f.c_str(), 5), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(FileClose(nullptr), 0);
}

TEST_F(Ficheros, DeleteMoveAndDirectories) {
  WriteFile(P("tmp/a"), "datos");
  EXPECT_EQ(FileMove(P("tmp/a").c_str(), P("tmp/b").c_str()), 0);
  EXPECT_FALSE(FileExists(P("tmp/a")));
  EXPECT_EQ(ReadFile(P("tmp/b")), "datos");
  EXPECT_EQ(FileMove(P("tmp/a").c_str(), P("tmp/c").c_str()), -1);
  EXPECT_EQ(FileDelete(P("tmp/b").c_str()), 0);
  EXPECT_EQ(FileDelete(P("tmp/b").c_str()), -1);

  EXPECT_NE(CreateDir(P("tmp/nuevo").c_str()), 0);
  EXPECT_NE(CreateDir(P("tmp/nuevo").c_str()), 0);  // already a directory
  WriteFile(P("tmp/fichero"), "x");
  EXPECT_EQ(CreateDir(P("tmp/fichero").c_str()), 0);
  EXPECT_EQ(CreateDir(P("tmp/no/hay").c_str()), 0);
}

// Data files and their directories get their modes whatever the umask:
// 0640 for a new file and for one rewritten from empty, 0750 for a new
// directory; an existing file opened to append keeps its mode.
TEST_F(Ficheros, DataFilesAndDirectoriesWhateverTheUmask) {
  for (const mode_t mascara : {mode_t{0}, mode_t{077}, mode_t{022}}) {
    SCOPED_TRACE(mascara);
    const mode_t antes = umask(mascara);
    const std::string dir = P("tmp/datos" + std::to_string(mascara));
    EXPECT_NE(CreateDirDatos(dir.c_str()), 0);
    EXPECT_NE(CreateDirDatos(dir.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    for (const int modo : {FILE_CREA, FILE_ANADE}) {
      const std::string f = dir + "/f" + std::to_string(modo);
      FILE* a = FileOpenDatos(f.c_str(), modo);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(std::fputs("x", a) >= 0, true);
      std::fclose(a);
      ASSERT_EQ(stat(f.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    const std::string viejo = dir + "/viejo";
    qvn::test::WriteFile(viejo, "abc");
    ASSERT_EQ(chmod(viejo.c_str(), 0604), 0);
    FILE* a = FileOpenDatos(viejo.c_str(), FILE_ANADE);
    ASSERT_NE(a, nullptr);
    std::fputs("d", a);
    std::fclose(a);
    ASSERT_EQ(stat(viejo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(qvn::test::ReadFile(viejo), "abcd");
    a = FileOpenDatos(viejo.c_str(), FILE_CREA);
    ASSERT_NE(a, nullptr);
    std::fclose(a);
    ASSERT_EQ(stat(viejo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_size, 0);
    umask(antes);
  }
  EXPECT_EQ(FileOpenDatos(P("tmp/no/hay").c_str(), FILE_CREA), nullptr);
  EXPECT_EQ(CreateDirDatos(P("tmp/no/hay").c_str()), 0);
}

TEST_F(Ficheros, MoveAcrossFileSystems) {
  // /dev/shm is a separate file system on most hosts.
  struct stat a, b;
  if (stat("/dev/shm", &b) != 0 || stat(inst_.home().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  const std::string src = "/dev/shm/qvn-move-" + std::to_string(getpid());
  WriteFile(src, std::string(200000, 'q'));
  EXPECT_EQ(FileMove(src.c_str(), P("tmp/movido").c_str()), 0);
  EXPECT_FALSE(FileExists(src));
  EXPECT_EQ(ReadFile(P("tmp/movido")), std::string(200000, 'q'));
}

TEST_F(Ficheros, DataDirectoryFiles) {
  FILE* f = DataFileOpen("ckds.des", FILE_CREA);
  ASSERT_NE(f, nullptr);
  fputs("clave", f);
  FileClose(f);
  EXPECT_EQ(ReadFile(P("ckds.des")), "clave");
  f = DataFileOpen("ckds.des", FILE_LEE);
  ASSERT_NE(f, nullptr);
  FileClose(f);
  errno = 0;
  EXPECT_EQ(DataFileOpen("otro.des", FILE_LEE_ESCRIBE), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Ficheros, Links) {
  mkdir(P("tmp/real").c_str(), 0755);
  const std::string target = P("tmp/real/APLIC1E");
  const std::string link = P("tmp/APLIC1E");
  ASSERT_EQ(Crealink(target.c_str(), link.c_str()), 0);
  EXPECT_NE(Islink(link.c_str()), 0);
  EXPECT_EQ(Islink(target.c_str()), 0);
  // Opening through the link in create mode makes the target.
  FILE* f = Abrelink(link.c_str(), FILE_CREA);
  ASSERT_NE(f, nullptr);
  fputs("tampon", f);
  FileClose(f);
  EXPECT_EQ(ReadFile(target), "tampon");
  // A second link over the first replaces it.
  const std::string other = P("tmp/real/OTRO");
  WriteFile(other, "otro");
  ASSERT_EQ(Crealink(other.c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadFile(link), "otro");
  ASSERT_EQ(Crealink(target.c_str(), link.c_str()), 0);
  // Borralink removes the target, then the link.
  EXPECT_EQ(Borralink(link.c_str()), 0);
  EXPECT_FALSE(FileExists(target));
  EXPECT_FALSE(FileExists(link));
  EXPECT_EQ(Islink(link.c_str()), 0);
  EXPECT_TRUE(FileExists(other));
  // A dangling link is removed too.
  ASSERT_EQ(Crealink(P("tmp/real/NADA").c_str(), link.c_str()), 0);
  EXPECT_EQ(Borralink(link.c_str()), 0);
  EXPECT_EQ(access(link.c_str(), F_OK), -1);
  EXPECT_EQ(Crealink(target.c_str(), P("tmp/no/dir/link").c_str()), -1);
}

TEST_F(Ficheros, NextFileIteratesSortedMatchesAndStartsAgain) {
  for (const char* n : {"b.dat", "a.dat", "c.txt", "Z.dat"}) WriteFile(P("tmp/" + std::string(n)), "x");
  mkdir(P("tmp/d.dat").c_str(), 0755);  // directories are not files
  const std::string pattern = P("tmp/*.dat");
  char name[256];
  std::vector<std::string> seen;
  while (GetNextFile(pattern.c_str(), name, sizeof name, 0) > 0) seen.emplace_back(name);
  EXPECT_EQ(seen, (std::vector<std::string>{P("tmp/Z.dat"), P("tmp/a.dat"), P("tmp/b.dat")}));
  // After the end the same pattern starts again.
  ASSERT_GT(GetNextFile(pattern.c_str(), name, sizeof name, 0), 0);
  EXPECT_EQ(name, P("tmp/Z.dat"));
  // A new pattern mid-way starts a new iteration.
  const std::string txt = P("tmp/?.txt");
  ASSERT_GT(GetNextFile(txt.c_str(), name, sizeof name, 0), 0);
  EXPECT_EQ(name, P("tmp/c.txt"));
  EXPECT_EQ(GetNextFile(txt.c_str(), name, sizeof name, 0), 0);
  EXPECT_EQ(GetNextFile(P("tmp/*.none").c_str(), name, sizeof name, 0), 0);
  // Names that do not fit are skipped.
  const size_t small = P("tmp/a.dat").size() + 1;
  WriteFile(P("tmp/long-name.dat"), "x");
  seen.clear();
  while (GetNextFile(pattern.c_str(), name, small, 0) > 0) seen.emplace_back(name);
  EXPECT_EQ(seen, (std::vector<std::string>{P("tmp/Z.dat"), P("tmp/a.dat"), P("tmp/b.dat")}));
}

// A directory or file name escaped with PatronLiteral matches itself only,
// whatever wildcard characters it holds, beside the names its unescaped
// form would match; the typed pattern after it keeps its wildcards.
TEST_F(Ficheros, PatronLiteralMatchesTheNameItself) {
  for (const char* d : {"[2024] envios", "2 envios", "a*b", "ab", "q?r", "qxr", "x\\y"}) {
    ASSERT_EQ(mkdir(P("tmp/" + std::string(d)).c_str(), 0755), 0) << d;
    WriteFile(P("tmp/" + std::string(d) + "/f.v01"), "x");
    WriteFile(P("tmp/" + std::string(d) + "/f.v02"), "x");
  }
  char name[512];
  for (const char* d : {"[2024] envios", "a*b", "q?r", "x\\y"}) {
    const std::string dir = P("tmp/" + std::string(d));
    for (const auto& [resto, esperados] :
         {std::pair<std::string, std::vector<std::string>>{"/f.v01", {dir + "/f.v01"}},
          {"/f.v0?", {dir + "/f.v01", dir + "/f.v02"}}}) {
      const std::string patron = PatronLiteral(dir) + resto;
      std::vector<std::string> seen;
      while (GetNextFile(patron.c_str(), name, sizeof name, 0) > 0) seen.emplace_back(name);
      EXPECT_EQ(seen, esperados) << patron;
    }
  }
  EXPECT_EQ(PatronLiteral("/a/[b]*?\\c"), "/a/\\[b]\\*\\?\\\\c");
}

TEST_F(Ficheros, FullFileName) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(inst_.home().c_str()), 0);
  char name[256] = "tmp/fichero.txt";
  EXPECT_EQ(GetFullFileName(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), inst_.home() + "/tmp/fichero.txt");
  char full[256] = "/ya/completo";
  EXPECT_EQ(GetFullFileName(full, sizeof full), 1);
  EXPECT_STREQ(full, "/ya/completo");
  char tiny[8] = "abc";
  EXPECT_EQ(GetFullFileName(tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "abc");
  ASSERT_EQ(chdir(old), 0);
}

// The replacement is all or nothing: until the rename the old content is
// what a reader sees; afterwards the new one, with the mode asked for.
std::string g_visto_antes;
std::string g_ruta_reemplazo;

TEST_F(Ficheros, ReplaceAtomicShowsOldThenNew) {
  g_ruta_reemplazo = P("cfg/almacen");
  WriteFile(g_ruta_reemplazo, "viejo");
  const std::string temp = g_ruta_reemplazo + ".tmp";
  const std::string nuevo = "nuevo contenido";
  ASSERT_EQ(FileReplaceAtomic(g_ruta_reemplazo.c_str(), temp.c_str(), nuevo.data(), nuevo.size(), 0600,
                              [] { g_visto_antes = qvn::test::ReadFile(g_ruta_reemplazo); }),
            0);
  EXPECT_EQ(g_visto_antes, "viejo");
  EXPECT_EQ(qvn::test::ReadFile(g_ruta_reemplazo), nuevo);
  EXPECT_FALSE(qvn::test::FileExists(temp));
  struct stat st {};
  ASSERT_EQ(stat(g_ruta_reemplazo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A temporary file that cannot be made leaves the store untouched.
  const std::string mala = P("no/existe/almacen.tmp");
  EXPECT_EQ(FileReplaceAtomic(g_ruta_reemplazo.c_str(), mala.c_str(), "x", 1, 0600), -1);
  EXPECT_EQ(qvn::test::ReadFile(g_ruta_reemplazo), nuevo);
}

}  // namespace
