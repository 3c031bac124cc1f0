// Date and time stamps of the local clock.
#pragma once

#include <cstddef>

// Current local date and time as "DD/MM/YYYY HH:MM:SS" in a per-thread
// buffer (valid until the thread's next call).
const char* TimeStamp();

// Writes a time stamp "YYYYMMDD HH:MM:SS" (local time) into `out` of `size`
// bytes (24 is enough; a smaller size cuts it, always NUL-terminated). Its
// first eight characters are the date: they name the daily report file.
void LogTimeStamp(char* out, size_t size);

// The local date as the number DDMMYY, the time as HHMMSS and the century
// (20 for 2024), stored in *out when given and returned.
int GetDateStamp(int* out);
int GetTimeStamp(int* out);
int GetCenturyStamp(int* out);
