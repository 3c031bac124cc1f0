/*
 * Formats the local clock as text or packs it into decimal numbers, reading the clock anew on each
 * call, so a date and a time fetched separately can fall on either side of midnight.
 */
#include "platform/utiles/fechas.h"

#include <cstdio>
#include <ctime>

namespace {

struct tm Now() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return t;
}

int Store(int* out, int value) {
  if (out != nullptr) *out = value;
  return value;
}

}  // namespace

const char* TimeStamp() {
  thread_local char buf[32];
  struct tm t = Now();
  strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &t);
  return buf;
}

void LogTimeStamp(char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  struct tm t = Now();
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S", &t);
  snprintf(out, size, "%s", buf);
}

int GetDateStamp(int* out) {
  struct tm t = Now();
  // 5 March 2024 gives 50000 + 300 + 24 = 50324: the leading zero is lost, so printing needs a
  // width of six.
  return Store(out, t.tm_mday * 10000 + (t.tm_mon + 1) * 100 + (t.tm_year + 1900) % 100);
}

int GetTimeStamp(int* out) {
  struct tm t = Now();
  return Store(out, t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec);
}

int GetCenturyStamp(int* out) {
  struct tm t = Now();
  return Store(out, (t.tm_year + 1900) / 100);
}
