// Operator logs: the message catalogue, the ring of entries and the filters.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/testkit.h"
#include "common/testkit/textos_hostiles.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::InstallationTest;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

// A log file of n blank entries, as the log sizing command lays it out.
void LogEnBlanco(const std::string& ruta, int n) {
  std::string blanco(GetLogEntrySize() - 1, ' ');
  blanco += '\n';
  std::string todo;
  for (int i = 0; i < n; ++i) todo += blanco;
  WriteFile(ruta, todo);
}

FiltroLog Filtro(char edicion, const char* nombre = nullptr, const char* fecha = nullptr, const char* hora = nullptr) {
  FiltroLog f;
  memset(&f, 0, sizeof f);
  f.edicion = edicion;
  memset(f.nombre, '0', 26);
  memcpy(f.fecha, "11111111", 8);
  memcpy(f.hora, "000000", 6);
  f.sentido = ' ';
  if (nombre != nullptr) {
    memset(f.nombre, 0, sizeof f.nombre);
    strcpy(f.nombre, nombre);
  }
  if (fecha != nullptr) strcpy(f.fecha, fecha);
  if (hora != nullptr) strcpy(f.hora, hora);
  return f;
}

std::vector<std::string> Leer(const FiltroLog& f) {
  char* lineas = nullptr;
  int n = LeerLogBuffer(&f, &lineas);
  std::vector<std::string> r;
  if (n < 0) {
    r.push_back("ERROR");
    return r;
  }
  for (int i = 0; i < n; ++i) r.emplace_back(lineas + i * kLineaLog, kLineaLog);
  free(lineas);
  return r;
}

class LogTest : public InstallationTest {
 protected:
  void TearDown() override { CloseLog(); }
};

TEST_F(LogTest, CatalogueTextsFitTheMessageField) {
  // Every number the management server writes has its own text, and with a
  // full-length presentation name as argument it fits the 81-byte field.
  const int numeros[] = {0, 8, 9, 12, 14, 15, 16, 21, 22, 24, 25, 37, 38, 39, 40, 41, 42, 43, 44, 45, 47,
                         53, 54, 55, 56, 57};
  std::string arg(26, 'P');
  for (int n : numeros) {
    SCOPED_TRACE(n);
    char m[kMensajeLog];
    int len = FormatLogMsg(1, m, sizeof m, static_cast<unsigned short>(n), arg.c_str());
    ASSERT_GT(len, 4);
    EXPECT_EQ(static_cast<size_t>(len), strlen(m));
    EXPECT_EQ(std::string(m).find("Mensaje "), std::string::npos);
    EXPECT_NE(std::string(m).find(arg), std::string::npos) << m;
    char prefijo[8];
    snprintf(prefijo, sizeof prefijo, "%03d ", n);
    EXPECT_EQ(std::string(m, 4), prefijo);
  }
  char m[kMensajeLog];
  FormatLogMsg(1, m, sizeof m, 14, "TRANSMITIENDO");
  EXPECT_STREQ(m, "014 Peticion incompatible con estado TRANSMITIENDO");
  FormatLogMsg(0, m, sizeof m, 24, nullptr);
  EXPECT_STREQ(m, "Descarga finalizada");
  FormatLogMsg(0, m, sizeof m, 23, "extra");
  EXPECT_STREQ(m, "Carga finalizada extra");
  FormatLogMsg(0, m, sizeof m, 999, "x");
  EXPECT_STREQ(m, "Mensaje 999 x");
  FormatLogMsg(0, m, sizeof m, 0, "linea\nnueva %s %n");  // text is data, never a format
  EXPECT_STREQ(m, "linea nueva %s %n");
  // A numbered message whose text is all argument, with none given: its
  // number alone (the engine's notices carry such ones).
  FormatLogMsg(1, m, sizeof m, 0, "");
  EXPECT_STREQ(m, "000");
  FormatLogMsg(0, m, 10, 14, "TRANSMITIENDO");
  EXPECT_STREQ(m, "Peticion ");
  EXPECT_EQ(FormatLogMsg(0, m, 0, 14, ""), -1);
}

TEST_F(LogTest, FirstWriteCreatesTheRingAndLinesCarryTheEntry) {
  EXPECT_EQ(Leer(Filtro('G')), std::vector<std::string>{"ERROR"});
  ASSERT_EQ(WriteLogEntry("PRES1                     ", 'E', 14, "CARGADA"), 0);
  std::string ruta = inst_.path("log/quirveng.log");
  struct stat st;
  ASSERT_EQ(stat(ruta.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kEntradasLogDefecto * GetLogEntrySize());
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  std::vector<std::string> l = Leer(Filtro('G'));
  ASSERT_EQ(l.size(), 1u);
  const std::string& s = l[0];
  EXPECT_EQ(s[2], '/');
  EXPECT_EQ(s[5], '/');
  EXPECT_EQ(s.substr(13, 1), ":");
  EXPECT_EQ(s.substr(16, 1), ":");
  EXPECT_EQ(s.substr(20, 27), "PRES1                      ");
  EXPECT_EQ(s.substr(47, 31), "E Peticion incompatible con est");
  time_t ahora = time(nullptr);
  struct tm t;
  localtime_r(&ahora, &t);
  char hoy[16];
  strftime(hoy, sizeof hoy, "%d/%m/%Y", &t);
  EXPECT_EQ(s.substr(0, 10), hoy);
  // The protocol-edition log is another file.
  EXPECT_EQ(Leer(Filtro('P')), std::vector<std::string>{"ERROR"});
}

TEST_F(LogTest, RingWrapsAroundKeepingTheNewestEntries) {
  LogEnBlanco(inst_.path("log/quirvenp.log"), 5);
  ASSERT_EQ(OpenLog('P'), 0);
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(WriteLogEntry(std::string("S").append(std::to_string(i)).c_str(), 0, 0, "m"), 0);
  std::vector<std::string> l = Leer(Filtro('P'));
  ASSERT_EQ(l.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l[i].substr(20, 3), std::string("S").append(std::to_string(8 + i)).append(8 + i < 10 ? " " : ""));
  // The file keeps its size: entries are overwritten in place.
  EXPECT_EQ(ReadFile(inst_.path("log/quirvenp.log")).size(), 5u * GetLogEntrySize());
  EXPECT_EQ(Leer(Filtro('G')), std::vector<std::string>{"ERROR"});
}

TEST_F(LogTest, FiltersByNameDateTimeAndDirection) {
  ASSERT_EQ(OpenLog('G'), 0);
  ASSERT_EQ(WriteLogEntry("NOMINAS", 'E', 23, ""), 0);
  ASSERT_EQ(WriteLogEntry("RECIBOS", 'R', 24, ""), 0);
  ASSERT_EQ(WriteLogEntry("nominas", 'R', 9, ""), 0);

  time_t ahora = time(nullptr);
  struct tm t;
  localtime_r(&ahora, &t);
  char hoy[16], manana[16], ayer[16];
  strftime(hoy, sizeof hoy, "%d%m%Y", &t);
  time_t m = ahora + 86400, a = ahora - 86400;
  struct tm tm2;
  localtime_r(&m, &tm2);
  strftime(manana, sizeof manana, "%d%m%Y", &tm2);
  localtime_r(&a, &tm2);
  strftime(ayer, sizeof ayer, "%d%m%Y", &tm2);

  struct Caso {
    const char* que;
    FiltroLog filtro;
    size_t esperadas;
  } casos[] = {
      {"all", Filtro('G'), 3},
      {"by name, any case", Filtro('G', "NOMINAS"), 2},
      {"by padded name", Filtro('G', "RECIBOS                   "), 1},
      {"unknown name", Filtro('G', "OTRA"), 0},
      {"from yesterday", Filtro('G', nullptr, ayer), 3},
      {"from today", Filtro('G', nullptr, hoy), 3},
      {"from tomorrow", Filtro('G', nullptr, manana), 0},
      {"from today at midnight", Filtro('G', nullptr, hoy, "000000"), 3},
      {"empty date is any", Filtro('G', nullptr, ""), 3},
  };
  for (Caso& c : casos) {
    SCOPED_TRACE(c.que);
    EXPECT_EQ(Leer(c.filtro).size(), c.esperadas);
  }
  FiltroLog f = Filtro('G');
  f.sentido = 'R';
  EXPECT_EQ(Leer(f).size(), 2u);
  f = Filtro('G', "Nominas");
  f.sentido = 'E';
  ASSERT_EQ(Leer(f).size(), 1u);
  EXPECT_EQ(Leer(f)[0].substr(47, 18), "E Carga finalizada");
  // A later time of day than now leaves nothing (unless the clock crosses
  // midnight between the writes and this read).
  if (t.tm_hour < 23) {
    EXPECT_EQ(Leer(Filtro('G', nullptr, hoy, "235959")).size(), 0u);
  }
}

TEST_F(LogTest, ConcurrentWritersLoseNoEntry) {
  ASSERT_EQ(OpenLog('G'), 0);
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h)
    hilos.emplace_back([h] {
      for (int i = 0; i < 25; ++i) WriteLogEntry(std::string("H").append(std::to_string(h)).append("_").append(std::to_string(i)).c_str(), 'E', 1, "");
    });
  for (auto& h : hilos) h.join();
  std::vector<std::string> l = Leer(Filtro('G'));
  ASSERT_EQ(l.size(), 100u);
  std::vector<std::string> nombres;
  for (auto& s : l) nombres.push_back(s.substr(20, 6));
  std::sort(nombres.begin(), nombres.end());
  EXPECT_EQ(std::unique(nombres.begin(), nombres.end()), nombres.end());
}

TEST_F(LogTest, OpenLogAndControlCharactersInEntries) {
  EXPECT_EQ(OpenLog('X'), -1);
  ASSERT_EQ(OpenLog('p'), 0);
  ASSERT_EQ(WriteLogEntry("S\n1", 'E', 0, "a\nb"), 0);
  std::string fichero = ReadFile(inst_.path("log/quirvenp.log"));
  ASSERT_EQ(fichero.size(), static_cast<size_t>(kEntradasLogDefecto * GetLogEntrySize()));
  // One line feed per entry, at its end: the written one included.
  EXPECT_EQ(std::count(fichero.begin(), fichero.end(), '\n'), kEntradasLogDefecto);
  std::vector<std::string> l = Leer(Filtro('P'));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].substr(20, 3), "S 1");
  EXPECT_EQ(l[0].substr(47, 5), "E a b");
}

// Hostile texts as a name and a message, through both writers (the
// edition's log and a log named by its path, as the engine writes it): the
// file keeps one line per entry and none of their control bytes raw, C1
// included; what is read back whole shows the text's ends.
TEST_F(LogTest, HostileTextsStayInsideTheirEntry) {
  ASSERT_EQ(OpenLog('G'), 0);
  const std::string ruta_p = inst_.path("log/quirvenp.log");
  for (const auto& h : qvn::test::TextosHostiles()) {
    const std::string t = h.texto;
    ASSERT_EQ(WriteLogEntry(t.c_str(), 'E', 0, t.c_str()), 0) << h.que;
    ASSERT_EQ(EscribirEntradaLog(ruta_p, time(nullptr), t.c_str(), 'R', 57, t.c_str()), 0) << h.que;
  }
  const size_t n = qvn::test::TextosHostiles().size();
  for (const char edicion : {'G', 'P'}) {
    const std::string fichero = ReadFile(inst_.path(edicion == 'G' ? "log/quirveng.log" : "log/quirvenp.log"));
    EXPECT_EQ(qvn::test::ControlCrudo(fichero), std::string::npos) << edicion << ": " << fichero;
    EXPECT_EQ(std::count(fichero.begin(), fichero.end(), '\n'), kEntradasLogDefecto) << edicion;
    const FiltroLog f = Filtro(edicion);
    std::vector<std::string> l;
    ASSERT_EQ(LeerLogCompleto(&f, &l), static_cast<int>(n)) << edicion;
    for (size_t i = 0; i < n; ++i) {
      const auto& h = qvn::test::TextosHostiles()[i];
      EXPECT_EQ(l[i].substr(20, 3), "ini") << h.que;
      EXPECT_EQ(qvn::test::ControlCrudo(l[i], ""), std::string::npos) << h.que << ": " << l[i];
      // Cut at the NUL a C string ends with; whole otherwise.
      if (h.texto.find('\0') == std::string::npos) {
        EXPECT_NE(l[i].find("fin"), std::string::npos) << h.que;
      }
    }
  }
}

}  // namespace

namespace {

// Entries in use in a log file, and those of them that continue a message.
std::pair<int, int> EntradasUsadas(const std::string& fichero) {
  std::pair<int, int> r{0, 0};
  for (size_t i = 0; i + sizeof(EntradaLog) <= fichero.size(); i += sizeof(EntradaLog)) {
    const auto* e = reinterpret_cast<const EntradaLog*>(fichero.data() + i);
    if (e->secuencia[sizeof e->secuencia - 1] == ' ') continue;
    ++r.first;
    r.second += e->continua == kMarcaContinuacion;
  }
  return r;
}

// A message past one entry's 80 characters is kept whole, through both
// writers: the full reader (logview) gets it in one line, the 78-column
// reader (menus, the file server) one line per message. A message that
// fits is laid out as before continuations existed (a blank at byte 146),
// so files already written read as they did.
TEST_F(LogTest, LongMessagesAreKeptWholeInContinuationEntries) {
  const std::string ruta_g = inst_.path("log/quirveng.log");
  const std::string ruta_p = inst_.path("log/quirvenp.log");
  std::string ruta_larga = "/srv/quirven/A/datos/";
  while (ruta_larga.size() < 300) ruta_larga += "directorio_largo/";
  ruta_larga += "pagos.txt";
  struct Caso {
    const char* que;
    std::string texto;  // the argument of message 21 ("Error en la carga: %s")
    int entradas;       // entries the message takes
  };
  const Caso casos[] = {
      {"fits", "CFG_NO_FILES", 1},
      {"80 exactly", std::string(80 - 19, 'x'), 1},
      {"81", std::string(81 - 19, 'x'), 2},
      {"a blank at the cut", std::string(80 - 19 - 1, 'x') + " y", 2},
      {"a path far past the field", "CFG_NO_FILES: ningun fichero responde a rel.v01 en " + ruta_larga, 5},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    std::remove(ruta_g.c_str());
    std::remove(ruta_p.c_str());
    const std::string mensaje = "Error en la carga: " + c.texto;
    ASSERT_EQ(OpenLog('G'), 0);
    ASSERT_EQ(WriteLogEntry("ANTES", 'E', 23, ""), 0);
    ASSERT_EQ(WriteLogEntry("PRES1", 'E', 21, c.texto.c_str()), 0);
    ASSERT_EQ(WriteLogEntry("DESPUES", 'R', 24, ""), 0);
    ASSERT_EQ(EscribirEntradaLog(ruta_p, time(nullptr), "SES1", ' ', 173, mensaje.c_str()), 0);
    EXPECT_EQ(EntradasUsadas(ReadFile(ruta_g)), std::make_pair(c.entradas + 2, c.entradas - 1));
    EXPECT_EQ(EntradasUsadas(ReadFile(ruta_p)), std::make_pair(c.entradas, c.entradas - 1));
    EXPECT_EQ(ReadFile(ruta_g)[offsetof(EntradaLog, continua)], ' ');

    const FiltroLog g = Filtro('G');
    std::vector<std::string> l;
    ASSERT_EQ(LeerLogCompleto(&g, &l), 3);
    EXPECT_EQ(l[0].substr(47), "E Carga finalizada");
    EXPECT_EQ(l[1].substr(47), "E " + mensaje);
    EXPECT_EQ(l[2].substr(47), "R Descarga finalizada");
    const std::vector<std::string> cortas = Leer(g);
    ASSERT_EQ(cortas.size(), 3u);
    EXPECT_EQ(cortas[1].substr(47), ("E " + mensaje + std::string(80, ' ')).substr(0, kLineaLog - 47));
    const FiltroLog p = Filtro('P');
    ASSERT_EQ(LeerLogCompleto(&p, &l), 1);
    EXPECT_EQ(l[0].substr(20), std::string("SES1").append(23, ' ') + "  " + mensaje);
    EXPECT_EQ(Leer(p).size(), 1u);
  }
}

// A ring smaller than a message keeps its first entries (never overwriting
// the first with its own continuation), the message cut to them ending with
// the mark of what was left out; once the ring overwrites a first entry,
// what is left of its message is a line of its own.
TEST_F(LogTest, ContinuationsInASmallRing) {
  const std::string ruta = inst_.path("log/quirvenp.log");
  LogEnBlanco(ruta, 3);
  std::string mensaje;
  for (char c = 'a'; mensaje.size() < 400; ++c) mensaje.append(80, c);
  ASSERT_EQ(EscribirEntradaLog(ruta, time(nullptr), "S1", ' ', 1, mensaje.c_str()), 0);
  const FiltroLog f = Filtro('P');
  std::vector<std::string> l;
  ASSERT_EQ(LeerLogCompleto(&f, &l), 1);
  // Three entries hold 240 characters: 202 kept, then the mark.
  const std::string cortado = mensaje.substr(0, 202) + " ... (198 caracteres mas no mostrados)";
  EXPECT_EQ(l[0].substr(49), cortado);
  ASSERT_EQ(EscribirEntradaLog(ruta, time(nullptr), "S2", ' ', 2, "corto"), 0);
  ASSERT_EQ(LeerLogCompleto(&f, &l), 2);
  EXPECT_EQ(l[0].substr(20, 2), "S1");
  EXPECT_EQ(l[0].substr(49), cortado.substr(80));
  EXPECT_EQ(l[1].substr(49), "corto");
  EXPECT_EQ(Leer(f).size(), 1u);  // the 78-column reader shows first entries only
}

}  // namespace
