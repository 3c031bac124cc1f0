/*
 * Checks how the settings record is filled from the environment, how the process moves to its home
 * directory and how the two directory lookups behave. Since the record is cached for the life of a
 * process, the record and setup cases go through InChild, which clears the variables, applies the
 * case's own, runs the body in a forked child and returns its text. Record flattens the whole
 * record into one string, so a table row can state every field at once. The directory lookups need
 * no child, because they consult the environment on each call.
 */
#include "common/estado/envvars.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"

namespace {

// The record is read once per process: every case runs in a child process
// with its own environment and reports what it saw through a pipe.
std::string InChild(const std::vector<std::pair<const char*, const char*>>& vars, std::string (*body)()) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // Starts at slot 1: slot 0 names no variable, as the null from my_getenv(0, 10) further down
    // shows. Clearing the rest keeps the tester's own settings out of the expected defaults.
    for (int i = 1; i < ENV_NUM_SLOTS; ++i) unsetenv(EnvVarsName[i]);
    for (const auto& [name, value] : vars) setenv(name, value, 1);
    std::string out = body();
    (void)!write(p[1], out.data(), out.size());
    // _exit skips exit handlers and the rest of the test run, which the child inherited from its
    // parent.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop would never see end of file.
  close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  // Waits only after draining the pipe; the other way round, a child blocked on a full pipe would
  // never finish.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

std::string Text(const char* s) { return s ? s : "(null)"; }

std::string Record() {
  Environment e;
  EnvLookup(&e);
  return Text(e.home) + "|" + std::to_string(e.debug_level) + "|" + Text(e.data) + "|" + std::to_string(e.log_mode) +
         "|" + std::to_string(e.log_size) + "|" + Text(e.server_id) + "|" + Text(e.user_program) + "|" +
         Text(e.share_ff) + "|" + Text(e.report_path) + "|" + std::to_string(e.report_level) + "|" + Text(e.host_id);
}

TEST(EnvVars, DefaultsAndConversions) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> vars;
    std::string expected;
  };
  // Data follows home when unset. Numbers convert by their leading digits: "2abc" gives 2, " -3"
  // gives -3, and 99999999999 stops at INT_MAX. A log size of "0" or "abc" falls back to 4096,
  // while an empty QVN_HID stays empty and is not null.
  const Case cases[] = {
      {{}, "..|0|..|0|4096|(null)|(null)|(null)|(null)|0|(null)"},
      {{{"QVN_HOME", "/opt/x"}}, "/opt/x|0|/opt/x|0|4096|(null)|(null)|(null)|(null)|0|(null)"},
      {{{"QVN_DATA", "/datos"}}, "..|0|/datos|0|4096|(null)|(null)|(null)|(null)|0|(null)"},
      {{{"QVN_SZ_LOG", "0"}, {"QVN_DBGL", "2abc"}}, "..|2|..|0|4096|(null)|(null)|(null)|(null)|0|(null)"},
      {{{"QVN_SZ_LOG", "abc"}, {"QVN_MLOG", " -3"}}, "..|0|..|-3|4096|(null)|(null)|(null)|(null)|0|(null)"},
      {{{"QVN_DBGL", "99999999999"}}, "..|" + std::to_string(INT_MAX) + "|..|0|4096|(null)|(null)|(null)|(null)|0|(null)"},
      {{{"QVN_HOME", "/h"},
        {"QVN_DBGL", "3"},
        {"QVN_DATA", "/d"},
        {"QVN_MLOG", "1"},
        {"QVN_SZ_LOG", "100"},
        {"QVN_SRVI", "srv"},
        {"QVN_UPRGCTL", "prg"},
        {"QVN_SHARE_FF", "/ff"},
        {"QVN_REPORT_PATH", "/rep"},
        {"QVN_REPORT_LEVEL", "2"},
        {"QVN_HID", ""}},
       "/h|3|/d|1|100|srv|prg|/ff|/rep|2|"},
  };
  for (const auto& c : cases) EXPECT_EQ(InChild(c.vars, Record), c.expected);
}

TEST(EnvVars, ReadOnceAndSlots) {
  // The second EnvLookup still yields "/primero" from the cached record, whereas my_getenv on slot
  // 3 reads the variable afresh and yields "/segundo".
  std::string seen = InChild({{"QVN_DATA", "/primero"}}, [] {
    Environment e;
    EnvLookup(&e);
    setenv("QVN_DATA", "/segundo", 1);
    EnvLookup(&e);
    return std::string(e.data) + "|" + Text(my_getenv(3, 1024)) + "|" + Text(my_getenv(0, 10)) + "|" + EnvVarsName[11];
  });
  EXPECT_EQ(seen, "/primero|/segundo|(null)|QVN_HID");
}

TEST(EnvVars, SetupChangesToHomeAndBin) {
  qvn::test::Installation inst;
  const std::string home = inst.home();
  // The body is a plain function pointer, so its lambda cannot capture `home`; the path reaches
  // the child through QVN_HOME. Mode 5 is refused without moving, and mode 1 ends in bin.
  EXPECT_EQ(InChild({{"QVN_HOME", home.c_str()}},
                    [] {
                      char before[4096];
                      (void)!getcwd(before, sizeof before);
                      std::string r = std::to_string(EnvSetup(5)) + "|";
                      char now[4096];
                      (void)!getcwd(now, sizeof now);
                      r += std::string(before) == now ? "same|" : "moved|";
                      r += std::to_string(EnvSetup(0)) + "|" + std::to_string(EnvSetup(1)) + "|";
                      (void)!getcwd(now, sizeof now);
                      return r + now;
                    }),
            "0|same|1|1|" + home + "/bin");
  // Without bin, EnvSetup(1) reports 0 but the process has already moved to home and stays there.
  rmdir(inst.path("bin").c_str());
  EXPECT_EQ(InChild({{"QVN_HOME", home.c_str()}},
                    [] {
                      std::string r = std::to_string(EnvSetup(1)) + "|";
                      char now[4096];
                      (void)!getcwd(now, sizeof now);
                      return r + now;
                    }),
            "0|" + home);
}

TEST(EnvVarsDeathTest, NullDestinationStops) {
  EXPECT_DEATH(EnvLookup(nullptr), "the_env != NULL");
}

}  // namespace

namespace {

// The directory lookups follow the environment as it is now, with the
// record's defaults for unset or empty variables.
TEST(EnvVars, DirectoriesFollowTheCurrentEnvironment) {
  struct Case {
    const char* home;  // null: unset
    const char* data;
    const char* expected_home;
    const char* expected_data;
  } cases[] = {
      {nullptr, nullptr, "..", ".."},
      {"", "", "..", ".."},
      {"/h", nullptr, "/h", "/h"},
      {"/h", "", "/h", "/h"},
      {"/h", "/d", "/h", "/d"},
      {nullptr, "/d", "..", "/d"},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : {std::pair{"QVN_HOME", c.home}, std::pair{"QVN_DATA", c.data}}) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    }
    EXPECT_EQ(EnvDirHome(), c.expected_home);
    EXPECT_EQ(EnvDirDatos(), c.expected_data);
  }
}

}  // namespace
