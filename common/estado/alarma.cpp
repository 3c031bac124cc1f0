#include "common/estado/alarma.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/estado/texto_log.h"
#include "common/misc/ascii.h"
#include "common/misc/modos.h"

thread_local const char* ambito = nullptr;

namespace {

// The module's descriptor. The level is read and switched through
// std::atomic_ref (the signal handler changes it); the stream only under
// g_mutex.
LogDesc m_log = {0, nullptr};
std::mutex g_mutex;

// A level switch made by the signal handler and not yet logged: the signal
// number (0: none) and whether the detail went on.
std::atomic<int> g_pend_signal{0};
std::atomic<bool> g_pend_on{false};

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free,
              "the signal handler needs a lock-free level");

uint32_t Level() { return std::atomic_ref<uint32_t>(m_log.level).load(std::memory_order_acquire); }
void SetLevel(uint32_t v) { std::atomic_ref<uint32_t>(m_log.level).store(v, std::memory_order_release); }

// The file that also receives the alarm lines ("" none) and the label its
// lines carry; under g_mutex.
std::string g_copia, g_copia_etiqueta;

// The head of a line: local time, milliseconds and the scope.
std::string HeadText(const char* scope) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  localtime_r(&ts.tv_sec, &tmv);
  char when[64];
  strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &tmv);
  unsigned ms = static_cast<unsigned>(ts.tv_nsec / 1000000);
  char head[160];
  if (scope != nullptr) {
    snprintf(head, sizeof head, "%s.%.3u [%s] ", when, ms, scope);
  } else {
    snprintf(head, sizeof head, "%s.%.3u ", when, ms);
  }
  return head;
}

void WriteHead(FILE* fp, const char* scope) { fputs(HeadText(scope).c_str(), fp); }

// A caller's message, formatted whole: the control bytes that its
// arguments brought blanked (FormatoLog), then the format's own except its
// line feeds and tabs.
std::string Message(const char* format, va_list ap) {
  std::string text = FormatoLog(format, ap);
  BlanqueaControles(text.data(), text.size(), "\n\t");
  return text;
}

// Appends `text` to the copy file in one write, so that the lines of the
// other writers of that file stay whole. Failures are ignored: the error
// stream has the line anyway.
void WriteCopy(const std::string& text) {
  if (g_copia.empty()) return;
  const int fd = open(g_copia.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  const ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

// Logs a level switch recorded by the signal handler. Called with g_mutex
// held, before the caller's own line.
void WritePendingSwitch() {
  int sig = g_pend_signal.exchange(0, std::memory_order_acq_rel);
  if (sig == 0) return;
  bool on = g_pend_on.load(std::memory_order_acquire);
  if (Level() < 1 || m_log.fp == nullptr) return;
  WriteHead(m_log.fp, nullptr);
  fprintf(m_log.fp, "[LOG][SIG%d]:Traza %s\n", sig, on ? "On" : "Off");
  fflush(m_log.fp);
}

bool Enabled(unsigned level) {
  uint32_t cur = Level();
  return cur != 0 && level <= cur;
}

void LogTraceOnOff(int signal) {
  // Only lock-free atomics here: the interrupted thread may hold the stream.
  uint32_t cur = Level();
  bool on = false;
  if (cur == 2) {
    SetLevel(1);
  } else if (cur == 1) {
    SetLevel(2);
    on = true;
  }
  g_pend_on.store(on, std::memory_order_release);
  g_pend_signal.store(signal, std::memory_order_release);
}

}  // namespace

bool LogActivo(unsigned level) {
  if (g_pend_signal.load(std::memory_order_acquire) != 0) {
    std::lock_guard<std::mutex> lock(g_mutex);
    WritePendingSwitch();
  }
  return Enabled(level);
}

void LogInfo(unsigned level, const char* format, ...) {
  if (!LogActivo(level)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  FILE* fp = m_log.fp;
  if (fp == nullptr) return;
  const char* scope = ambito;
  ambito = nullptr;
  va_list ap;
  va_start(ap, format);
  const std::string text = Message(format, ap);
  va_end(ap);
  fputs(HeadText(scope).c_str(), fp);
  fwrite(text.data(), 1, text.size(), fp);
  fflush(fp);
}

void AlarmaCopia(const char* path, const char* label) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_copia = path != nullptr ? path : "";
  g_copia_etiqueta = label != nullptr ? label : "";
}

void CopiaLinea(const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_copia.empty()) return;
  WriteCopy(HeadText(nullptr) + "[" + g_copia_etiqueta + "] " + (text != nullptr ? text : "") + "\n");
}

int _Alarma(int flag, const char* format, ...) {
  int saved = errno;
  std::lock_guard<std::mutex> lock(g_mutex);
  WritePendingSwitch();
  const char* scope = ambito;
  ambito = nullptr;
  va_list ap;
  va_start(ap, format);
  std::string line = HeadText(scope) + Message(format, ap);
  va_end(ap);
  line += '\n';
  if (flag == 0 && saved != 0) {
    char buf[256];
    const char* text = strerror_r(saved, buf, sizeof buf);
    char errline[320];
    snprintf(errline, sizeof errline, "\terrno = %d. %s\n", saved, text);
    line += errline;
  }
  fwrite(line.data(), 1, line.size(), stderr);
  if (!g_copia.empty()) {
    // The label right after the time, before the scope.
    const size_t tiempo = line.find(' ', line.find(' ') + 1) + 1;
    WriteCopy(line.substr(0, tiempo) + "[" + g_copia_etiqueta + "] " + line.substr(tiempo));
  }
  int rc = fflush(stderr);
  errno = saved;
  return rc;
}

void LogDump(unsigned level, const char* title, const unsigned char* data, int length) {
  if (g_pend_signal.load(std::memory_order_acquire) != 0) {
    std::lock_guard<std::mutex> lock(g_mutex);
    WritePendingSwitch();
  }
  if (!Enabled(level)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  FILE* fp = m_log.fp;
  if (fp == nullptr) return;
  const int n = static_cast<int16_t>(static_cast<uint16_t>(length & 0xFFFF));
  fprintf(fp, "DUMP[%s-%d]:\n", title ? title : "", n);
  if (n > 0 && data != nullptr) {
    for (int i = 0; i < n; ++i) {
      unsigned char c = data[i];
      if (AsciiEsAlfanumerico(c)) {
        fprintf(fp, " %c", c);
      } else {
        fprintf(fp, "%.2X", c);
      }
      if (i > 0 && i % 40 == 0) fputc('\n', fp);
    }
  }
  fputc('\n', fp);
  fflush(fp);
}

LogDesc* ELogOpen(unsigned level, const char* path) {
  if (level == 0) return &m_log;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (path != nullptr) {
    const int fd = AbrirFicheroDatos(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (f != nullptr) {
      m_log.fp = f;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  if (m_log.fp == nullptr) m_log.fp = stderr;
  SetLevel(level);
  return &m_log;
}

void ELogClose() {
  std::lock_guard<std::mutex> lock(g_mutex);
  SetLevel(0);
  if (m_log.fp != nullptr && m_log.fp != stderr) fclose(m_log.fp);
  m_log.fp = nullptr;
}

int ELogSet(const LogDesc* desc) {
  if (desc == nullptr) return 0;
  if (desc->level != 0 && desc->fp == nullptr) return 0;
  if (desc == &m_log) return 1;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (desc->level == 0) SetLevel(0);
  m_log.fp = desc->fp;
  SetLevel(desc->level);
  return 1;
}

ELogHandler ELogInstallHook(int signal) {
  struct sigaction sa;
  struct sigaction old;
  memset(&sa, 0, sizeof sa);
  memset(&old, 0, sizeof old);
  sa.sa_handler = LogTraceOnOff;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(signal, &sa, &old) != 0) return SIG_ERR;
  return old.sa_handler;
}

int ELogFileno() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return m_log.fp != nullptr ? fileno(m_log.fp) : 0;
}
