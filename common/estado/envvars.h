// Environment record of the installation ("envvars").
//
// Read once per process from environment variables; every program finds its
// home directory (bin, cfg, log below it), its data directory (tmp with the
// buffer and state files below it) and its log level here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The environment record. Text fields point into the process environment
// (or to the built-in "..") and are never freed; "none" is null.
struct Environment {
  const char* home;          // QVN_HOME, default ".."
  int32_t debug_level;       // QVN_DBGL, default 0
  const char* data;          // QVN_DATA, default: the home directory
  int32_t log_mode;          // QVN_MLOG, default 0
  int32_t log_size;          // QVN_SZ_LOG, default 4096 (also when it gives 0)
  const char* server_id;     // QVN_SRVI
  const char* user_program;  // QVN_UPRGCTL
  const char* share_ff;      // QVN_SHARE_FF
  const char* report_path;   // QVN_REPORT_PATH
  int32_t report_level;      // QVN_REPORT_LEVEL, default 0
  const char* host_id;       // QVN_HID
};

// Variable names by slot: slot 0 is empty, slots 1 to 11 hold the eleven
// names in the order of the record's fields.
constexpr int ENV_NUM_SLOTS = 12;
extern const char* const EnvVarsName[ENV_NUM_SLOTS];

// Reads the record when not read yet (first read guarded for threads).
// Mode 0: returns 1. Mode 1: changes the working directory to the home
// directory and then to its "bin"; 1 when both changes succeed, else 0
// (after a failed second change the process stays in the home directory).
// Mode 2 or more: 0, nothing changed.
int EnvSetup(unsigned mode);

// Reads the record when not read yet and copies it into `*out` (a null
// destination is a programming error and stops the program). Later changes
// of the environment are not seen.
void EnvLookup(Environment* out);

// Value of the variable in slot `index` (text lookup), null for slot 0 or an
// index out of range.
const char* my_getenv(int index, size_t max);

// The home and data directories as the environment holds them now: read on
// every call, so a program that sets the variables after the record was
// read (or a test with its own installation) is followed. A variable that
// is unset or empty takes the record's default: data falls back to the home
// directory, home to "..". Libraries that keep files of their own (queues,
// profile store, key stores) find their directories here.
std::string EnvDirHome();
std::string EnvDirDatos();

// The home directory (EnvDirHome) as an absolute path, made lexically
// normal: a relative one counts from the current working directory.
std::string EnvDirHomeAbsoluto();

// Whether the home directory is an installation's: it holds cfg/, where the
// profile store (cfg/perfiles.db) lives. When it does not and `motivo` is
// not null, `*motivo` gets one line for the operator naming the home as set
// (QVN_HOME, or the default ".." when unset), the absolute path it stands
// for (and the directory a relative one counts from) and the store looked
// for there. Programs check it before they make anything under the home.
bool EnvHomeInstalacion(std::string* motivo);
