// The file server as a real process, driven through its queue by small
// clients that attach to queue 86 as requesters do.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/estado/estado.h"
#include "common/testkit/espera.h"
#include "common/testkit/testkit.h"
#include "common/testkit/textos_hostiles.h"
#include "platform/colas/colas.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/imagenes.h"
#include "profiles/lib/peticiones_filesrv.h"
#include "profiles/lib/tests/fixtures.h"
#include "profiles/lib/tests/medias_entradas.h"
#include "profiles/lib/valida_presentacion.h"
#include "profiles/lib/valida_sesion.h"

namespace {

using namespace perfiles::prueba;
using qvn::test::InstallationTest;
using qvn::test::ReadFile;
using qvn::test::WriteFile;
using Reloj = std::chrono::steady_clock;

// ms: generous for a loaded machine, times the run's load factor. A busy
// server's inbox may stay full as long: sends wait for room up to it too.
const int kEspera = 30000 * qvn::test::FactorCarga();

// The server process, its error stream (its log) in a file.
class Servidor {
 public:
  explicit Servidor(const std::string& log) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      setenv("QVN_DBGL", "2", 1);
      const std::string bin = qvn::test::BinPath("qvnfilesrv");
      execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Servidor() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Exit status, or -1 when it did not end in time.
  int Espera() {
    const auto fin = Reloj::now() + std::chrono::milliseconds(kEspera);
    while (Reloj::now() < fin) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Log() const { return ReadFile(log_); }
  // Waits until the log holds `texto` (a worker may log after the replies
  // of later requests went out).
  bool EsperaLog(const std::string& texto) const {
    const auto fin = Reloj::now() + std::chrono::milliseconds(kEspera);
    while (Reloj::now() < fin) {
      if (Log().find(texto) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

struct Mensaje {
  int tipo = -1;
  std::string cuerpo;
};

// A requester attached to queue 86 with its own inbox.
class Cliente {
 public:
  Cliente() {
    ColasSetSendTimeout(kEspera);
    const auto fin = Reloj::now() + std::chrono::milliseconds(kEspera);
    while (Reloj::now() < fin) {
      ClaveCola propia{MODULO_PETICIONARIO, -1};
      if (GetMsgQueueID(&propia, filesrv::kModulo, &qid_) == 0) {
        propia_ = propia;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the server's queue never appeared";
  }
  ~Cliente() {
    if (qid_ >= 0) CloseMsgQueueID(qid_, propia_, filesrv::kModulo);
  }
  void Pide(uint16_t tipo, const std::string& cuerpo) {
    ASSERT_EQ(SendMsgQueueID(qid_, nullptr, tipo, cuerpo.data(), static_cast<int>(cuerpo.size())), 0);
  }
  Mensaje Recibe() {
    Mensaje m;
    uint16_t tipo = 0;
    char buf[COLAS_MAX_MENSAJE];
    const int n = ReceiveMsgQueueID(qid_, &tipo, buf, sizeof buf, static_cast<ClaveCola*>(nullptr), kEspera);
    EXPECT_GE(n, 0) << "no reply";
    if (n < 0) return m;
    m.tipo = tipo;
    m.cuerpo.assign(buf, static_cast<size_t>(n));
    return m;
  }
  // One reply of the type.
  std::string Una(uint16_t tipo, const std::string& cuerpo) {
    Pide(tipo, cuerpo);
    Mensaje m = Recibe();
    EXPECT_EQ(m.tipo, tipo);
    return m.cuerpo;
  }
  int Resultado(uint16_t tipo, const std::string& cuerpo) {
    const std::string r = Una(tipo, cuerpo);
    int v = 12345;
    EXPECT_EQ(r.size(), sizeof v);
    if (r.size() == sizeof v) memcpy(&v, r.data(), sizeof v);
    return v;
  }
  // Every reply up to the empty one (not included).
  std::vector<std::string> Lista(uint16_t tipo, const std::string& cuerpo) {
    Pide(tipo, cuerpo);
    std::vector<std::string> v;
    for (;;) {
      Mensaje m = Recibe();
      EXPECT_EQ(m.tipo, tipo);
      if (m.tipo != tipo || m.cuerpo.empty()) return v;
      v.push_back(m.cuerpo);
    }
  }
  // True when no message comes: the receive fails (the server is gone) or
  // times out.
  bool SinMensaje() {
    uint16_t tipo = 0;
    char buf[COLAS_MAX_MENSAJE];
    return ReceiveMsgQueueID(qid_, &tipo, buf, sizeof buf, static_cast<ClaveCola*>(nullptr), 1000) < 0;
  }
  // Shows that nothing else was sent for earlier requests: the next message
  // is the reply to a fresh 150.
  void NadaMas() {
    Pide(filesrv::ReadLocalP, "");
    EXPECT_EQ(Recibe().tipo, filesrv::ReadLocalP);
  }

 private:
  int qid_ = -1;
  ClaveCola propia_{};
};

template <typename T>
std::string Bytes(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A body with fields written at offsets.
struct Cuerpo {
  std::string b;
  explicit Cuerpo(size_t n) : b(n, '\0') {}
  Cuerpo& Pon(size_t off, const std::string& t) {
    if (b.size() < off + t.size()) b.resize(off + t.size(), '\0');
    memcpy(&b[off], t.data(), t.size());
    return *this;
  }
};

bool ColaExiste(const qvn::test::Installation& inst) {
  struct stat st;
  return stat((std::string(getenv("QVN_COLAS_DIR")) + "/q86.0").c_str(), &st) == 0 && (void(inst), true);
}

class FileSrvTest : public InstallationTest {
 protected:
  void SetUp() override { servidor_ = std::make_unique<Servidor>(inst_.path("log/qvnfilesrv.err")); }
  std::unique_ptr<Servidor> servidor_;
};

std::string PideSesion(const std::string& nombre, const ImagenPerfilSesion& img) {
  return Cuerpo(96).Pon(filesrv::add_sesion_p::kNombre, nombre).Pon(filesrv::add_sesion_p::kImagen, Bytes(img)).b;
}

TEST_F(FileSrvTest, ProtocolProfiles) {
  Cliente c;
  EXPECT_EQ(c.Una(filesrv::ReadLocalP, ""), "");  // no local profile
  Perfil_local local{};
  PON(local.codigo_local, "A00000001");
  PON(local.nombre_local, "ENTIDAD");
  PON(local.escucha[0].puerto, "7777");  // listens on every address
  local.num_max_sesiones = 10;
  ImagenPerfilLocal li;
  VSes_LocalToText(&local, &li);
  EXPECT_EQ(c.Resultado(filesrv::AddLocalP, Bytes(li)), 0);
  EXPECT_EQ(c.Resultado(filesrv::AddLocalP, Bytes(li)), PERFIL_EXISTE);
  EXPECT_EQ(c.Una(filesrv::ReadLocalP, ""), Bytes(li));

  // An invalid image is refused with -8 and nothing is stored.
  ImagenPerfilSesion mala = ImagenSesionValida("S1", "123456");
  PON(mala.reintentos, "3");
  EXPECT_EQ(c.Resultado(filesrv::AddSesionP, PideSesion("S1", mala)), filesrv::kRechazoValidacion);
  Perfil_sesion s;
  EXPECT_EQ(LeerPerfilSesion("S1", nullptr, &s), PERFIL_NO_EXISTE);

  // A valid one is stored as the validated working image (CRIPTOGRAFIA N
  // clears the authentication it carried).
  ImagenPerfilSesion buena = ImagenSesionValida("S1", "123456");
  PON(buena.autenticacion, "RSA");
  EXPECT_EQ(c.Resultado(filesrv::AddSesionP, PideSesion("S1", buena)), 0);
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &s), 0);
  EXPECT_EQ(s.autenticacion, PS_AUT_NINGUNA);
  EXPECT_EQ(s.reintentos, 2);

  // A modify keeps the keys and the prefix of the stored record.
  s.prefijo = 'Q';
  s.clave_emision[0] = 0x42;
  ASSERT_EQ(ModificarPerfilSesion("S1", &s), 0);
  PON(buena.reintentos, "1");
  EXPECT_EQ(c.Resultado(filesrv::ModifySesionP, PideSesion("S1", buena)), 0);
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &s), 0);
  EXPECT_EQ(s.reintentos, 1);
  EXPECT_EQ(s.prefijo, 'Q');
  EXPECT_EQ(s.clave_emision[0], 0x42);

  // Reads by name and by identifier; both flags 0 answer empty.
  const std::string img = c.Una(filesrv::ReadSesionP, Cuerpo(96).Pon(0, "\1").Pon(2, "S1").b);
  ASSERT_EQ(img.size(), sizeof(ImagenPerfilSesion));
  EXPECT_STREQ(img.c_str() + offsetof(ImagenPerfilSesion, reintentos), "1");
  T_Id_Transporte id{};
  id.tipo = kIdTransporteLargo;
  PON(id.codigo_a, "A00000001");
  PON(id.codigo_b, "B00000002");
  PON(id.aplic, "123456");
  EXPECT_EQ(c.Una(filesrv::ReadSesionP, Cuerpo(96).Pon(1, "\1").Pon(36, Bytes(id)).b), img);
  EXPECT_EQ(c.Una(filesrv::ReadSesionP, Cuerpo(96).Pon(2, "S1").b), "");

  EXPECT_EQ(c.Resultado(filesrv::DeleteSesionP, Cuerpo(33).Pon(0, "S1").b), 0);
  EXPECT_EQ(c.Resultado(filesrv::DeleteSesionP, Cuerpo(33).Pon(0, "S1").b), PERFIL_NO_EXISTE);
  c.Pide(160, "");  // not a request of the server: no reply
  c.NadaMas();
  EXPECT_TRUE(servidor_->EsperaLog("Server th: received unknown [160] request"));
}

// The half entries of a session or a presentation are refused with -8,
// nothing is stored, and the log says why, as every other program does.
TEST_F(FileSrvTest, HalfEntriesAreRefusedWithTheirReasonInTheLog) {
  Cliente c;
  int n = 0;
  for (const MediaSesion& m : MediasSesion()) {
    SCOPED_TRACE(m.que);
    const std::string nombre = "SM" + std::to_string(++n);
    ImagenPerfilSesion img = ImagenSesionValida(nombre, "00000" + std::to_string(n));
    EXPECT_EQ(c.Resultado(filesrv::AddSesionP, PideSesion(nombre, img)), 0);
    m.deja(img);
    EXPECT_EQ(c.Resultado(filesrv::ModifySesionP, PideSesion(nombre, img)), filesrv::kRechazoValidacion);
    PON(img.sesion, nombre + "B");
    PON(img.aplic, "10000" + std::to_string(n));
    EXPECT_EQ(c.Resultado(filesrv::AddSesionP, PideSesion(nombre + "B", img)), filesrv::kRechazoValidacion);
    Perfil_sesion s;
    EXPECT_EQ(LeerPerfilSesion((nombre + "B").c_str(), nullptr, &s), PERFIL_NO_EXISTE);
    ASSERT_EQ(LeerPerfilSesion(nombre.c_str(), nullptr, &s), 0);
    ImagenPerfilSesion guardada;
    VSes_SesionToText(&s, &guardada);
    EXPECT_EQ(VSes_MotivoRed(&guardada), "");  // the stored one as it was
    for (const char* peticion : {"ModifySesionP", "AddSesionP"}) {
      EXPECT_TRUE(servidor_->EsperaLog(std::string("[FILESRV][REQ ") + peticion +
                                       "]: refused, Validando datos generales:Validando opciones:Validando datos red: " +
                                       m.motivo + "\n"))
          << peticion << servidor_->Log();
    }
  }
  Alta(Sesion("S1", "A00000001", "B00000002", "123456"));
  // A name the server would not serve: a letter in UTF-8 whose second
  // byte Latin-1 reads as a control.
  RegistroPerfilG camion = Presentacion("CAMI\xC3\x93N", "A00000001", "B00000002", "100000", {"123456"});
  VPres_DefectosRemoto(&camion);
  VPres_DefectosAplicacion(&camion);
  EXPECT_EQ(c.Resultado(filesrv::AddSesionG, Cuerpo(34).Pon(0, "P").Pon(1, "CAMI\xC3\x93N").Pon(34, Bytes(camion)).b),
            filesrv::kRechazoValidacion);
  EXPECT_TRUE(servidor_->EsperaLog("[FILESRV][REQ AddSesionG]: refused, PRESENTACION: caracter '\xD3' (U+00D3) "
                                   "escrito en UTF-8 (C3 93)"))
      << servidor_->Log();
  RegistroPerfilG p = Presentacion("PRES1", "A00000001", "B00000002", "100000", {"123456"});
  VPres_DefectosRemoto(&p);
  VPres_DefectosAplicacion(&p);
  PresentacionSinAplicaciones(p);
  EXPECT_EQ(c.Resultado(filesrv::AddSesionG, Cuerpo(34).Pon(0, "P").Pon(1, "PRES1").Pon(34, Bytes(p)).b),
            filesrv::kRechazoValidacion);
  RegistroPerfilG leido;
  EXPECT_NE(LeerPerfilSesionZOP('P', "PRES1", &leido), 0);
  EXPECT_TRUE(servidor_->EsperaLog(std::string("[FILESRV][REQ AddSesionG]: refused, ") + kMotivoSinAplicaciones))
      << servidor_->Log();
}

// Every row of every table of the installation's profile database, by
// table: what a refused write must leave as it was, byte for byte. With
// `sin_sal`, the departments' salted password hashes are left out (two
// stores never share them; logins show what they hold).
using Tablas = std::map<std::string, std::string>;
Tablas Almacen(const std::string& ruta, bool sin_sal = false) {
  sqlite3* db = nullptr;
  Tablas r;
  if (sqlite3_open_v2(ruta.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << ruta;
    sqlite3_close(db);
    return r;
  }
  std::vector<std::string> nombres;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) nombres.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const std::string& t : nombres) {
    std::string& filas = r[t];
    sqlite3_prepare_v2(db, ("SELECT * FROM " + t + " ORDER BY rowid").c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const std::string columna = sqlite3_column_name(st, i);
        if (sin_sal && (columna == "sal" || columna == "hash")) continue;
        const void* v = sqlite3_column_blob(st, i);
        const int n = sqlite3_column_bytes(st, i);
        filas += "|" + std::to_string(n) + ":" + (v != nullptr ? std::string(static_cast<const char*>(v), n) : "");
      }
      filas += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return r;
}

// The names of the tables whose rows differ ("" when none).
std::string Cambiadas(const Tablas& antes, const Tablas& despues) {
  std::string r;
  for (const auto& [t, filas] : despues) {
    const auto it = antes.find(t);
    if (it == antes.end() || it->second != filas) r += (r.empty() ? "" : " ") + t;
  }
  return r;
}

// One write request of the table: its type, a body it would store when
// whole, and, where its layout ends with a text, that text's offset (a body
// cut after the text's NUL carries all the request needs).
struct Escritura {
  const char* nombre;
  uint16_t tipo;
  std::string entero;
  size_t texto_final = std::string::npos;
};

// The body cut to `n` bytes, and never past the last text's last
// character: a body that still lacks what the request needs.
std::string Corto(const Escritura& e, size_t n) {
  if (e.texto_final != std::string::npos && n > e.texto_final)
    n = std::min(n, e.texto_final + strlen(e.entero.c_str() + e.texto_final));
  return e.entero.substr(0, n);
}

// The body cut just after the NUL of its last text.
std::string HastaTextoFinal(const Escritura& e) {
  return e.entero.substr(0, e.texto_final + strlen(e.entero.c_str() + e.texto_final) + 1);
}

// Bodies of every write request that would change the store below when
// whole (none of them equals what is stored).
std::vector<Escritura> Escrituras() {
  Perfil_local local{};
  PON(local.codigo_local, "A00000009");
  PON(local.nombre_local, "OTRA");
  PON(local.escucha[0].puerto, "7000");
  local.num_max_sesiones = 20;
  ImagenPerfilLocal li;
  VSes_LocalToText(&local, &li);
  RegistroFicheroG f{};
  f.tipo = 'F';
  PON(f.presentacion, "PRES1");
  PON(f.nombre_fichero, "nuevo.dat");
  PON(f.orden_fichero, "1");
  RegistroPerfilG remoto = Presentacion("REM2", "", "B00000003", "", {}, 'R');
  RegistroDepartamento d{};
  PON(d.usuario, "DEP1");
  PON(d.password, "otra");
  d.permisos = 2;
  RegistroDepartamento d2 = d;
  PON(d2.usuario, "DEP2");
  const std::string dep = Bytes(d);
  const size_t sesiones = offsetof(RegistroDepartamento, sesiones);
  return {
      {"AddLocalP", filesrv::AddLocalP, Bytes(li)},
      {"ModifyLocalP", filesrv::ModifyLocalP, Bytes(li)},
      {"AddSesionP", filesrv::AddSesionP, PideSesion("S2", ImagenSesionValida("S2", "222222"))},
      {"ModifySesionP", filesrv::ModifySesionP, PideSesion("S1", ImagenSesionValida("S1", "222222"))},
      {"DeleteSesionP", filesrv::DeleteSesionP, Cuerpo(33).Pon(0, "S1").b, 0},
      {"AddFileG", filesrv::AddFileG, Bytes(f)},
      {"DeleteFileG", filesrv::DeleteFileG, Bytes(f), offsetof(RegistroFicheroG, orden_fichero)},
      {"ModifyFileG", filesrv::ModifyFileG, Bytes(f)},
      {"AddSesionG", filesrv::AddSesionG, Cuerpo(34).Pon(0, "R").Pon(1, "REM2").Pon(34, Bytes(remoto)).b},
      {"ModifySesionG", filesrv::ModifySesionG, Cuerpo(34).Pon(0, "R").Pon(1, "REM1").Pon(34, Bytes(remoto)).b},
      {"DeleteSesionG", filesrv::DeleteSesionG, Cuerpo(34).Pon(0, "R").Pon(1, "REM1").b},
      {"DepMantenimiento A", filesrv::DepMantenimiento, Cuerpo(2).Pon(0, "A").Pon(1, "\1").Pon(2, Bytes(d2)).b,
       2 + sesiones},
      {"DepMantenimiento B", filesrv::DepMantenimiento, Cuerpo(2).Pon(0, "B").Pon(1, "\1").Pon(2, dep).b, 2 + sesiones},
      {"DepMantenimiento M", filesrv::DepMantenimiento,
       Cuerpo(2).Pon(0, "M").Pon(1, "\1").Pon(2, dep).Pon(filesrv::departamento::kNuevo, Bytes(d2)).b,
       filesrv::departamento::kNuevo + sesiones},
      {"DepModificaP", filesrv::DepModificaP, Cuerpo(125).Pon(0, "DEP1").Pon(25, "secreto").Pon(75, "nueva").b, 75},
      {"DepModificaG", filesrv::DepModificaG, Cuerpo(125).Pon(0, "DEP1").Pon(25, "secreto").Pon(75, "nueva").b, 75},
  };
}

// What every write request stores: one of each kind of record.
void LlenaAlmacen() {
  Perfil_local local{};
  PON(local.codigo_local, "A00000001");
  PON(local.nombre_local, "ENTIDAD");
  PON(local.escucha[0].ip, "127.0.0.2");
  PON(local.escucha[0].puerto, "7777");
  local.num_max_sesiones = 10;
  ASSERT_EQ(AnadirPerfilLocal(&local), 0);
  Alta(Sesion("S1", "A00000001", "B00000002", "123456"));
  Alta(Presentacion("PRES1", "A00000001", "B00000002", "100000", {"123456"}));
  Alta(Presentacion("REM1", "", "B00000002", "", {}, 'R'));
  RegistroFicheroG f{};
  f.tipo = 'F';
  PON(f.presentacion, "PRES1");
  PON(f.nombre_fichero, "uno.dat");
  ASSERT_EQ(AnadirFicheroZOP("PRES1", &f), 0);
  RegistroDepartamento d{};
  PON(d.usuario, "DEP1");
  PON(d.password, "secreto");
  d.permisos = 3;
  PON(d.sesiones, "S1");
  for (int edicion : {kEdicionProtocolo, kEdicionGestion}) ASSERT_EQ(AnadeDepartamento(edicion, &d), 0);
}

// Every write request with an empty body, a body cut short and a whole body
// of garbage is refused and leaves every stored record as it was; first on
// an empty store (where an Add finds nothing in its way), then on one that
// holds a record of each kind.
TEST_F(FileSrvTest, WritesWithShortOrGarbageBodiesStoreNothing) {
  Cliente c;
  Perfil_local nada;
  ASSERT_EQ(LeerPerfilLocal(&nada), PERFIL_NO_EXISTE);  // makes the empty store
  std::mt19937 azar(9796);
  for (bool lleno : {false, true}) {
    SCOPED_TRACE(lleno ? "full store" : "empty store");
    if (lleno) {
      LlenaAlmacen();
    }
    const Tablas antes = Almacen(inst_.path("cfg/perfiles.db"));
    for (const Escritura& e : Escrituras()) {
      SCOPED_TRACE(e.nombre);
      const size_t n = e.entero.size();
      std::string basura(n, '\0');
      for (char& b : basura) b = static_cast<char>(azar());
      // Request 186 reads its operation and edition first: the garbage
      // follows them.
      if (e.tipo == filesrv::DepMantenimiento) basura.replace(0, 2, e.entero, 0, 2);
      struct {
        const char* caso;
        std::string cuerpo;
      } casos[] = {{"empty", ""},
                   {"one byte", Corto(e, 1)},
                   {"one byte short", Corto(e, n - 1)},
                   {"half", Corto(e, n / 2)},
                   {"garbage", basura}};
      for (const auto& k : casos) {
        SCOPED_TRACE(k.caso);
        c.Pide(e.tipo, k.cuerpo);
        const Mensaje m = c.Recibe();
        EXPECT_EQ(m.tipo, e.tipo);
        if (e.tipo == filesrv::DepMantenimiento && k.cuerpo.empty()) {
          EXPECT_EQ(m.cuerpo, "");  // no operation: the empty reply
        } else {
          ASSERT_EQ(m.cuerpo.size(), sizeof(int));
          int rc;
          memcpy(&rc, m.cuerpo.data(), sizeof rc);
          EXPECT_NE(rc, 0);
          if (std::string(k.caso) != "garbage") {
            EXPECT_EQ(rc, filesrv::kRechazoValidacion);
          }
        }
        ASSERT_EQ(Cambiadas(antes, Almacen(inst_.path("cfg/perfiles.db"))), "");
      }
    }
  }
  // The same bodies whole do write: what was compared above can change.
  const Tablas antes = Almacen(inst_.path("cfg/perfiles.db"));
  EXPECT_EQ(c.Resultado(filesrv::ModifyLocalP, Escrituras()[1].entero), 0);
  EXPECT_EQ(Cambiadas(antes, Almacen(inst_.path("cfg/perfiles.db"))), "perfil_local");
  EXPECT_TRUE(servidor_->EsperaLog("[FILESRV][REQ ModifyLocalP]: refused, body of 0 bytes, 530 needed"));
}

// What the layouts do not allow is refused whole, with the reason in the
// server's log, and nothing stored changes: a body longer than 4096 bytes
// (a write answers -8, a read the empty reply, a type the server does not
// serve nothing; a body of 4096 bytes is still served), and a department
// whose permissions byte names no level (1 to 5, plus 8).
TEST_F(FileSrvTest, WhatTheLayoutsDoNotAllowIsRefused) {
  Cliente c;
  LlenaAlmacen();
  const auto largo = [](std::string b, size_t n) {
    b.resize(n, '\0');
    return b;
  };
  const std::string remoto =
      Cuerpo(34).Pon(0, "R").Pon(1, "REM2").Pon(34, Bytes(Presentacion("REM2", "", "B00000003", "", {}, 'R'))).b;
  RegistroDepartamento d{};
  PON(d.usuario, "DEP2");
  PON(d.password, "otra");
  d.permisos = 2;
  const auto dep = [](char op, const RegistroDepartamento& r, const RegistroDepartamento* nuevo = nullptr) {
    Cuerpo b = Cuerpo(2).Pon(0, std::string(1, op)).Pon(1, "\1").Pon(2, Bytes(r));
    if (nuevo != nullptr) b.Pon(filesrv::departamento::kNuevo, Bytes(*nuevo));
    return b.b;
  };
  // Every byte 0xFF but the NULs that end its texts.
  RegistroDepartamento ff;
  std::memset(&ff, 0xFF, sizeof ff);
  ff.usuario[sizeof ff.usuario - 1] = ff.password[sizeof ff.password - 1] = ff.sesiones[sizeof ff.sesiones - 1] = '\0';
  const auto con_permisos = [&d](unsigned char p) {
    RegistroDepartamento r = d;
    r.permisos = p;
    return r;
  };
  RegistroDepartamento dep1{};
  PON(dep1.usuario, "DEP1");
  const RegistroDepartamento p0 = con_permisos(0), p6 = con_permisos(6), p8 = con_permisos(8), p14 = con_permisos(14);
  const std::string kLargo = "body longer than 4096 bytes";
  const struct {
    const char* caso;
    uint16_t tipo;
    std::string cuerpo;
    std::string motivo;
  } escrituras[] = {
      {"a remote of 4097 bytes", filesrv::AddSesionG, largo(remoto, 4097), kLargo},
      {"a department of 5000 bytes", filesrv::DepMantenimiento, largo(dep('A', d), 5000), kLargo},
      {"a local image of the most a message holds", filesrv::ModifyLocalP,
       largo(Escrituras()[1].entero, COLAS_MAX_MENSAJE), kLargo},
      {"a department of 0xFF bytes", filesrv::DepMantenimiento, dep('A', ff), "department permissions 255 not valid"},
      {"permissions 0", filesrv::DepMantenimiento, dep('A', p0), "department permissions 0 not valid"},
      {"permissions 6", filesrv::DepMantenimiento, dep('A', p6), "department permissions 6 not valid"},
      {"permissions 8 alone", filesrv::DepMantenimiento, dep('A', p8), "department permissions 8 not valid"},
      {"permissions 14", filesrv::DepMantenimiento, dep('A', p14), "department permissions 14 not valid"},
      {"a change to permissions 0xFF", filesrv::DepMantenimiento, dep('M', dep1, &ff),
       "department permissions 255 not valid"},
  };
  const Tablas antes = Almacen(inst_.path("cfg/perfiles.db"));
  for (const auto& e : escrituras) {
    SCOPED_TRACE(e.caso);
    EXPECT_EQ(c.Resultado(e.tipo, e.cuerpo), filesrv::kRechazoValidacion);
    ASSERT_EQ(Cambiadas(antes, Almacen(inst_.path("cfg/perfiles.db"))), "");
    EXPECT_TRUE(servidor_->EsperaLog(std::string("[FILESRV][REQ ") + SignalGetName(e.tipo) + "]: refused, " + e.motivo))
        << servidor_->Log();
  }
  // A read of a longer body answers empty; an unknown type, nothing.
  const std::string lee = Cuerpo(34).Pon(0, "R").Pon(1, "REM1").b;
  ASSERT_EQ(c.Una(filesrv::ReadSesionG, lee).size(), sizeof(RegistroPerfilG));
  EXPECT_EQ(c.Una(filesrv::ReadSesionG, largo(lee, 4097)), "");
  EXPECT_TRUE(servidor_->EsperaLog("[FILESRV][REQ ReadSesionG]: refused, " + kLargo));
  c.Pide(160, largo("", 5000));
  c.NadaMas();
  EXPECT_TRUE(servidor_->EsperaLog("Server th: received unknown [160] request"));
  EXPECT_EQ(Cambiadas(antes, Almacen(inst_.path("cfg/perfiles.db"))), "");
  // The same bodies within 4096 bytes, and a known level, do write.
  EXPECT_EQ(c.Resultado(filesrv::AddSesionG, largo(remoto, filesrv::kMaxCuerpo)), 0);
  EXPECT_EQ(c.Resultado(filesrv::DepMantenimiento, dep('A', con_permisos(5 + kPermisoAdminDistribuido))), 0);
  RegistroPerfilG leido;
  EXPECT_EQ(LeerPerfilSesionZOP('R', "REM2", &leido), 0);
  RegistroDepartamento dep2{};
  PON(dep2.usuario, "DEP2");
  ASSERT_EQ(DepartamentoLogin(kEdicionProtocolo, &dep2), 0);
  EXPECT_EQ(dep2.permisos, 13);
}

// A body that ends after the NUL of its layout's last text carries what a
// full one does (the rest would be zero fill): each such request, on a
// store of its own, is answered and stores exactly as its full body does.
TEST(FileSrvRellenoTest, BodiesCutAfterTheirLastTextStoreAsFullOnes) {
  for (const Escritura& e : Escrituras()) {
    if (e.texto_final == std::string::npos) continue;
    SCOPED_TRACE(e.nombre);
    Tablas despues[2];
    int rc[2];
    for (int cortado : {0, 1}) {
      qvn::test::Installation inst;
      Servidor servidor(inst.path("log/qvnfilesrv.err"));
      Cliente c;
      LlenaAlmacen();
      // The store, with the passwords each department takes as a table of
      // its own after a department request (a login is slow).
      auto estado = [&inst, &e] {
        Tablas t = Almacen(inst.path("cfg/perfiles.db"), true);
        if (e.tipo < filesrv::DepMantenimiento) return t;
        std::string& accesos = t["(logins)"];
        for (int edicion : {kEdicionProtocolo, kEdicionGestion})
          for (const char* usuario : {"DEP1", "DEP2"})
            for (const char* password : {"secreto", "nueva", "otra"}) {
              RegistroDepartamento d{};
              PON(d.usuario, usuario);
              PON(d.password, password);
              accesos += DepartamentoLogin(edicion, &d) == PERFIL_OK ? '1' : '0';
            }
        return t;
      };
      const Tablas antes = estado();
      rc[cortado] = c.Resultado(e.tipo, cortado ? HastaTextoFinal(e) : e.entero);
      despues[cortado] = estado();
      EXPECT_NE(Cambiadas(antes, despues[cortado]), "") << (cortado ? "cut" : "full");
    }
    EXPECT_EQ(rc[0], 0);
    EXPECT_EQ(rc[1], rc[0]);
    EXPECT_TRUE(despues[1] == despues[0]) << Cambiadas(despues[0], despues[1]);
  }
}

// A local image is stored only as the local environment screen would take
// it; an emission-file entry only with a file name.
TEST_F(FileSrvTest, InvalidLocalImagesAndNamelessFileEntriesAreRefused) {
  Cliente c;
  LlenaAlmacen();
  const Tablas antes = Almacen(inst_.path("cfg/perfiles.db"));
  Perfil_local guardado;
  ASSERT_EQ(LeerPerfilLocal(&guardado), 0);
  struct {
    const char* caso;
    void (*cambia)(ImagenPerfilLocal*);
  } malos[] = {
      {"blank code", [](ImagenPerfilLocal* i) { PON(i->codigo_local, "  "); }},
      {"code with a letter inside", [](ImagenPerfilLocal* i) { PON(i->codigo_local, "A0000X001"); }},
      {"blank name", [](ImagenPerfilLocal* i) { PON(i->nombre_local, " "); }},
      {"no listening port", [](ImagenPerfilLocal* i) { PON(i->escucha[0].puerto, ""); }},
      {"port out of range", [](ImagenPerfilLocal* i) { PON(i->escucha[3].puerto, "65536"); }},
      {"too many sessions", [](ImagenPerfilLocal* i) { PON(i->num_max_sesiones, "501"); }},
  };
  for (const auto& m : malos) {
    SCOPED_TRACE(m.caso);
    ImagenPerfilLocal img;
    VSes_LocalToText(&guardado, &img);
    PON(img.nombre_local, "NUEVO");
    m.cambia(&img);
    EXPECT_EQ(c.Resultado(filesrv::ModifyLocalP, Bytes(img)), filesrv::kRechazoValidacion);
  }
  for (const char* nombre : {"", "   "}) {
    SCOPED_TRACE(std::string("file name \"") + nombre + "\"");
    RegistroFicheroG f{};
    f.tipo = 'F';
    PON(f.presentacion, "PRES1");
    PON(f.nombre_fichero, nombre);
    PON(f.orden_fichero, "1");
    EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), filesrv::kRechazoValidacion);
    EXPECT_EQ(c.Resultado(filesrv::ModifyFileG, Bytes(f)), filesrv::kRechazoValidacion);
  }
  EXPECT_EQ(Cambiadas(antes, Almacen(inst_.path("cfg/perfiles.db"))), "");
  EXPECT_TRUE(servidor_->EsperaLog("[FILESRV][REQ AddFileG]: refused, emission-file entry without a file name"));

  // A valid image is stored with its code in the normalised form.
  ImagenPerfilLocal img;
  VSes_LocalToText(&guardado, &img);
  PON(img.codigo_local, "A2");
  PON(img.escucha[0].ip, "");
  EXPECT_EQ(c.Resultado(filesrv::ModifyLocalP, Bytes(img)), 0);
  ASSERT_EQ(LeerPerfilLocal(&guardado), 0);
  EXPECT_STREQ(guardado.codigo_local, "A00000020");
}

// A record whose text field fills its width holds one character more than
// the field's limit: refused naming the field and the limit, never cut. A
// name at the limit is stored whole.
TEST_F(FileSrvTest, AFieldPastItsLimitIsRefusedNamingFieldAndLimit) {
  Cliente c;
  RegistroFicheroG f{};
  f.tipo = 'F';
  PON(f.presentacion, "PRES1");
  std::memset(f.nombre_fichero, 'n', sizeof f.nombre_fichero);
  f.nombre_fichero[0] = '/';
  EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), filesrv::kRechazoValidacion);
  EXPECT_EQ(c.Resultado(filesrv::ModifyFileG, Bytes(f)), filesrv::kRechazoValidacion);
  EXPECT_TRUE(servidor_->EsperaLog("[FILESRV][REQ AddFileG]: refused, NOMBRE FICHERO: hasta 255 bytes (256 dados)"));
  RegistroPerfilG remoto = Presentacion("REM1", "", "B00000002", "", {}, 'R');
  std::memset(remoto.descripcion_remoto, 'd', sizeof remoto.descripcion_remoto);
  EXPECT_EQ(c.Resultado(filesrv::AddSesionG, Cuerpo(34).Pon(0, "R").Pon(1, "REM1").Pon(34, Bytes(remoto)).b),
            filesrv::kRechazoValidacion);
  EXPECT_TRUE(
      servidor_->EsperaLog("[FILESRV][REQ AddSesionG]: refused, DESCRIPCION REMOTO: hasta 15 bytes (16 dados)"));
  remoto = Presentacion("REM1", "", "B00000002", "", {}, 'R');
  std::memset(remoto.directorio_tampon, 't', sizeof remoto.directorio_tampon);
  EXPECT_EQ(c.Resultado(filesrv::AddSesionG, Cuerpo(34).Pon(0, "R").Pon(1, "REM1").Pon(34, Bytes(remoto)).b),
            filesrv::kRechazoValidacion);
  EXPECT_TRUE(
      servidor_->EsperaLog("[FILESRV][REQ AddSesionG]: refused, DIRECTORIO TAMPON: hasta 255 bytes (256 dados)"));
  EXPECT_EQ(GetNumOfFiles("PRES1"), 0);
  RegistroPerfilG leido{};
  EXPECT_EQ(LeerPerfilSesionZOP('R', "REM1", &leido), PERFIL_NO_EXISTE);

  f.nombre_fichero[sizeof f.nombre_fichero - 1] = '\0';
  EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), 0);
  unsigned long n = 0;
  RegistroFicheroG guardado{};
  ASSERT_EQ(LeerFicheroZOP("PRES1", &n, &guardado), 0);
  EXPECT_EQ(std::string(guardado.nombre_fichero), std::string(f.nombre_fichero));
  EXPECT_EQ(std::strlen(guardado.nombre_fichero), 255u);
}

// A presentation lists a file once: an add or a modify naming a file
// another entry lists is refused with the store's code, the log naming the
// entry. A name the profile language would read as a date is refused.
TEST_F(FileSrvTest, AFileListedTwiceOrADatePairIsRefused) {
  Cliente c;
  RegistroFicheroG f{};
  f.tipo = 'F';
  PON(f.presentacion, "PRES1");
  for (const char* nombre : {"/datos/rel.v01", "/datos/otro"}) {
    PON(f.nombre_fichero, nombre);
    EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), 0);
  }
  PON(f.nombre_fichero, "/datos/rel.v01");
  EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), PERFIL_REPETIDO);
  EXPECT_TRUE(servidor_->EsperaLog(
      "[FILESRV][REQ AddFileG]: refused, PRESENTACION PRES1: NOMBRE FICHERO /datos/rel.v01 ya en su fichero 1"));
  PON(f.orden_fichero, "2");
  EXPECT_EQ(c.Resultado(filesrv::ModifyFileG, Bytes(f)), PERFIL_REPETIDO);
  EXPECT_TRUE(servidor_->EsperaLog(
      "[FILESRV][REQ ModifyFileG]: refused, PRESENTACION PRES1: NOMBRE FICHERO /datos/rel.v01 ya en su fichero 1"));
  // Another spelling of the file too.
  PON(f.nombre_fichero, "/datos/./rel.v01");
  EXPECT_EQ(c.Resultado(filesrv::ModifyFileG, Bytes(f)), PERFIL_REPETIDO);
  PON(f.nombre_fichero, "//datos//rel.v01");
  EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), PERFIL_REPETIDO);
  EXPECT_TRUE(servidor_->EsperaLog("[FILESRV][REQ AddFileG]: refused, PRESENTACION PRES1: NOMBRE FICHERO "
                                   "//datos//rel.v01 ya en su fichero 1 (/datos/rel.v01)"));
  PON(f.nombre_fichero, "/datos/envio %D/rel.v01");
  EXPECT_EQ(c.Resultado(filesrv::ModifyFileG, Bytes(f)), filesrv::kRechazoValidacion);
  EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), filesrv::kRechazoValidacion);
  EXPECT_TRUE(servidor_->EsperaLog(
      "[FILESRV][REQ AddFileG]: refused, NOMBRE FICHERO: \"%D\" se leeria como fecha al importar "
      "(/datos/envio %D/rel.v01)"));
  PON(f.nombre_fichero, "/datos/t.txt/.");
  EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), filesrv::kRechazoValidacion);
  EXPECT_TRUE(servidor_->EsperaLog(
      "[FILESRV][REQ AddFileG]: refused, NOMBRE FICHERO: \"/datos/t.txt/.\" nombra un directorio"));
  EXPECT_EQ(GetNumOfFiles("PRES1"), 2);
  unsigned long n = 2;
  RegistroFicheroG leido{};
  ASSERT_EQ(LeerFicheroZOP("PRES1", &n, &leido), 0);
  EXPECT_STREQ(leido.nombre_fichero, "/datos/otro");
}

TEST_F(FileSrvTest, ManagementProfilesAndEmissionFiles) {
  Cliente c;
  // A remote record is stored as received, without validation.
  RegistroPerfilG remoto = Presentacion("REM1", "", "B00000002", "", {}, 'R');
  PON(remoto.ver_zop_remota, "99");
  EXPECT_EQ(c.Resultado(filesrv::AddSesionG, Cuerpo(34).Pon(0, "R").Pon(1, "REM1").Pon(34, Bytes(remoto)).b), 0);
  EXPECT_EQ(c.Una(filesrv::ReadSesionG, Cuerpo(34).Pon(0, "R").Pon(1, "REM1").b), Bytes(remoto));
  // A presentation that fails validation is not stored.
  RegistroPerfilG pres = Presentacion("PRES1", "A00000001", "B00000002", "100000", {"999999"});
  EXPECT_EQ(c.Resultado(filesrv::AddSesionG, Cuerpo(34).Pon(0, "P").Pon(1, "PRES1").Pon(34, Bytes(pres)).b),
            filesrv::kRechazoValidacion);
  EXPECT_EQ(c.Una(filesrv::ReadSesionG, Cuerpo(34).Pon(0, "P").Pon(1, "PRES1").b), "");
  EXPECT_EQ(c.Resultado(filesrv::ValidatePresentation, Bytes(pres)), 0);

  // Emission files: repeating 168 with the returned number walks them all.
  for (const char* nombre : {"uno.dat", "dos.dat", "tres.dat"}) {
    RegistroFicheroG f{};
    f.tipo = 'F';
    PON(f.presentacion, "PRES1");
    PON(f.nombre_fichero, nombre);
    EXPECT_EQ(c.Resultado(filesrv::AddFileG, Bytes(f)), 0);
  }
  EXPECT_EQ(c.Resultado(filesrv::GetNumOfFiles, "PRES1"), 3);
  std::vector<std::string> vistos;
  std::string orden = "0";
  for (int vuelta = 0; vuelta < 10; ++vuelta) {
    RegistroFicheroG pide{};
    PON(pide.presentacion, "PRES1");
    PON(pide.orden_fichero, orden);
    c.Pide(filesrv::ReadFileG, Bytes(pide));
    Mensaje m = c.Recibe();
    if (m.cuerpo.empty()) break;
    ASSERT_EQ(m.cuerpo.size(), sizeof(RegistroFicheroG));
    vistos.push_back(m.cuerpo.c_str() + offsetof(RegistroFicheroG, nombre_fichero));
    Mensaje numero = c.Recibe();  // also after the last entry
    ASSERT_EQ(numero.tipo, filesrv::ReadFileG);
    ASSERT_EQ(numero.cuerpo.size(), 12u);
    orden = numero.cuerpo.c_str();
  }
  EXPECT_EQ(vistos, (std::vector<std::string>{"uno.dat", "dos.dat", "tres.dat"}));
  EXPECT_EQ(orden, "4");
  RegistroFicheroG borra{};
  PON(borra.presentacion, "PRES1");
  PON(borra.orden_fichero, "2");
  EXPECT_EQ(c.Resultado(filesrv::DeleteFileG, Bytes(borra)), 0);
  EXPECT_EQ(c.Resultado(filesrv::GetNumOfFiles, "PRES1"), 2);

  // A valid presentation is stored; its list and states.
  Alta(Sesion("S1", "A00000001", "B00000002", "123456"));
  pres = Presentacion("PRES1", "A00000001", "B00000002", "100000", {"123456"});
  PON(pres.ver_zop_remota, "50");
  PON(pres.confirmar_descargas, "S");
  PON(pres.criptografia, "N");
  PON(pres.ascii_ebcdic, "E");
  PON(pres.inc_sesion_pres, "N");
  PON(pres.criterio_division, "N");
  PON(pres.tipo_carga, "N");
  EXPECT_EQ(c.Resultado(filesrv::ValidatePresentation, Bytes(pres)), 1);
  EXPECT_EQ(c.Resultado(filesrv::AddSesionG, Cuerpo(34).Pon(0, "P").Pon(1, "PRES1").Pon(34, Bytes(pres)).b), 0);
  RegistroPerfilG guardado;
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES1", &guardado), 0);
  EXPECT_STREQ(guardado.confirmar_descargas, "N");  // the validated working record
  ASSERT_EQ(AnadirPerfilSesionZOP('P', "PRES2", &remoto), 0);
  const auto lista = c.Lista(filesrv::ReadSesionListG, "");
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0].size(), 61u);

  std::string dir = inst_.path("tmp");
  RegistroEstado("PRES1", 'E', "EMITIENDO").EscribirRegistro(&dir);
  const auto estados = c.Lista(filesrv::ReadControlG, std::string(1, '\0'));
  ASSERT_EQ(estados.size(), 1u);
  ASSERT_EQ(estados[0].size(), 75u);
  EXPECT_STREQ(estados[0].c_str(), "PRES1");
  EXPECT_STREQ(estados[0].c_str() + 27, "EMITIENDO");
  EXPECT_STREQ(estados[0].c_str() + 51, "");
  const std::string uno = c.Una(filesrv::ReadControlG, Cuerpo(28).Pon(0, "R").Pon(1, "PRES1").b);
  ASSERT_EQ(uno.size(), 96u);
  EXPECT_EQ(uno, std::string(96, '\0'));  // only the reception was asked for
  EXPECT_STREQ(c.Una(filesrv::ReadControlG, Cuerpo(28).Pon(0, "X").Pon(1, "PRES1").b).c_str(), "EMITIENDO");
}

// A new DESTINO RECEPCION through a directory that exists with '%' in its
// name is refused, naming it; a presentation stored with one before keeps
// it through a change of another field (the engine's own updates).
TEST_F(FileSrvTest, ANewDestinationInADirectoryWithPercentIsRefused) {
  Cliente c;
  const std::string cuota = inst_.path("cuota 50%s");
  ASSERT_EQ(::mkdir(cuota.c_str(), 0755), 0);
  Alta(Sesion("S1", "A00000001", "B00000002", "123456"));
  RegistroPerfilG pres = Presentacion("PRES1", "A00000001", "B00000002", "100000", {"123456"});
  PON(pres.ver_zop_remota, "50");
  PON(pres.confirmar_descargas, "N");
  PON(pres.criptografia, "N");
  PON(pres.ascii_ebcdic, "A");
  PON(pres.inc_sesion_pres, "N");
  PON(pres.criterio_division, "N");
  PON(pres.tipo_carga, "N");
  PON(pres.destino_recepcion, cuota + "/");
  const auto pide = [&](int op, const RegistroPerfilG& r) {
    return c.Resultado(op, Cuerpo(34).Pon(0, "P").Pon(1, "PRES1").Pon(34, Bytes(r)).b);
  };
  EXPECT_EQ(pide(filesrv::AddSesionG, pres), filesrv::kRechazoValidacion);
  EXPECT_TRUE(servidor_->EsperaLog("[FILESRV][REQ AddSesionG]: refused, DESTINO RECEPCION: el destino lee '%' como "
                                   "variable de plantilla y no admite un directorio con '%' en su nombre: " +
                                   cuota));
  RegistroPerfilG leido{};
  EXPECT_EQ(LeerPerfilSesionZOP('P', "PRES1", &leido), PERFIL_NO_EXISTE);

  ASSERT_EQ(AnadirPerfilSesionZOP('P', "PRES1", &pres), 0);  // stored before the rule
  PON(pres.ver_zop_remota, "52");
  EXPECT_EQ(pide(filesrv::ModifySesionG, pres), 0);
  PON(pres.destino_recepcion, cuota + "/%D/");
  EXPECT_EQ(pide(filesrv::ModifySesionG, pres), filesrv::kRechazoValidacion);
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES1", &leido), 0);
  EXPECT_EQ(std::string(leido.destino_recepcion), cuota + "/");
  EXPECT_STREQ(leido.ver_zop_remota, "52");
  PON(pres.destino_recepcion, inst_.path("recibidos/%D/"));
  EXPECT_EQ(pide(filesrv::ModifySesionG, pres), 0);
}

TEST_F(FileSrvTest, OperatorLogAndServerFiles) {
  ASSERT_EQ(OpenLog('P'), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteLogEntry("S1", 'E', 1, ("texto " + std::to_string(i)).c_str()), 0);
  Cliente c;
  FiltroLog filtro{};
  filtro.edicion = 'P';
  const auto lineas = c.Lista(filesrv::ReadLog, Bytes(filtro));
  ASSERT_EQ(lineas.size(), 3u);
  for (const auto& l : lineas) EXPECT_EQ(l.size(), 78u);

  std::string contenido;
  for (int i = 0; i < 10000; ++i) contenido += static_cast<char>('a' + i % 26);
  WriteFile(inst_.path("log/servidor.log"), contenido);
  auto pide = [&](const std::string& longitud, const std::string& nombre) {
    return c.Lista(filesrv::ReadServerFile, Cuerpo(13).Pon(0, longitud).Pon(13, nombre).b);
  };
  const auto trozos = pide("9000", "servidor.log");
  ASSERT_EQ(trozos.size(), 3u);
  EXPECT_EQ(trozos[0].size(), 4000u);
  EXPECT_EQ(trozos[1].size(), 4000u);
  EXPECT_EQ(trozos[0] + trozos[1] + trozos[2], contenido.substr(1000));

  ASSERT_EQ(symlink(inst_.path("log/servidor.log").c_str(), inst_.path("log/enlace").c_str()), 0);
  ASSERT_EQ(mkfifo(inst_.path("log/fifo").c_str(), 0600), 0);
  WriteFile(inst_.path("x"), "fuera del directorio");
  struct {
    const char *longitud, *nombre;
  } vacios[] = {{"100", "../x"}, {"100", "a/b"},    {"0", "servidor.log"}, {"99999999999", "servidor.log"},
                {"1048577", "servidor.log"},     {"12a", "servidor.log"}, {"", "servidor.log"},
                {"100", "enlace"}, {"100", "fifo"}, {"100", ".."}, {"100", ""}, {"100", "no-existe"}};
  for (const auto& v : vacios) {
    SCOPED_TRACE(std::string(v.longitud) + " " + v.nombre);
    EXPECT_TRUE(pide(v.longitud, v.nombre).empty());
  }
  EXPECT_EQ(pide("1048576", "servidor.log").size(), 3u);  // the cap itself is allowed
  c.NadaMas();
}

// Hostile names in requests on queue 86: the server's levelled log shows
// each on the request's own line, with none of their control bytes raw.
TEST_F(FileSrvTest, HostileNamesStayOnTheirRequestsLine) {
  Cliente c;
  const auto& hostiles = qvn::test::TextosHostiles();
  for (const auto& h : hostiles) {
    EXPECT_EQ(c.Una(filesrv::ReadSesionG, Cuerpo(34).Pon(0, "P").Pon(1, h.texto.substr(0, 32)).b), "") << h.que;
  }
  c.NadaMas();
  // A worker may log after its reply went out: wait for all the lines.
  auto pedidas_en = [](const std::string& log) {
    size_t n = 0;
    for (size_t p = 0; (p = log.find("ReadSesionG(ini", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return pedidas_en(servidor_->Log()) >= hostiles.size(); }))
      << servidor_->Log();
  const std::string log = servidor_->Log();
  EXPECT_EQ(qvn::test::ControlCrudo(log, "\n\t"), std::string::npos) << log;
  size_t pedidas = 0;
  for (const auto& l : qvn::test::Lineas(log)) {
    if (l.find("ReadSesionG(ini") != std::string::npos) {
      ++pedidas;
    } else {
      EXPECT_EQ(l.find("linea"), std::string::npos) << "forged line: " << l;
    }
  }
  EXPECT_EQ(pedidas, hostiles.size()) << log;
}

TEST_F(FileSrvTest, Departments) {
  Cliente c;
  // 186 'C' with no departments: only the count 0.
  EXPECT_EQ(c.Resultado(filesrv::DepMantenimiento, Cuerpo(2).Pon(0, "C").Pon(1, "\1").b), 0);
  c.NadaMas();

  RegistroDepartamento d{};
  PON(d.usuario, "DEP1");
  PON(d.password, "secreto");
  d.permisos = 3;
  PON(d.sesiones, "S1;ABC*");
  const std::string alta = Cuerpo(2).Pon(0, "A").Pon(1, "\1").Pon(2, Bytes(d)).b;
  EXPECT_EQ(c.Resultado(filesrv::DepMantenimiento, alta), 0);
  EXPECT_EQ(c.Resultado(filesrv::DepMantenimiento, Cuerpo(2).Pon(0, "A").Pon(2, Bytes(d)).b), 0);  // management

  // 185: a login needs the right password; the record comes back without it.
  auto login = [&](const char* password) {
    RegistroDepartamento l{};
    PON(l.usuario, "DEP1");
    PON(l.password, password);
    return c.Una(filesrv::DepartamentoLogin, Cuerpo(2).Pon(1, "\1").Pon(2, Bytes(l)).b);
  };
  EXPECT_EQ(login(""), "");
  EXPECT_EQ(login("otra"), "");
  const std::string ok = login("secreto");
  ASSERT_EQ(ok.size(), 1078u);
  RegistroDepartamento leido;
  memcpy(&leido, ok.data() + 2, sizeof leido);
  EXPECT_STREQ(leido.sesiones, "S1;ABC*");
  EXPECT_EQ(leido.permisos, 3);
  EXPECT_EQ(std::string(leido.password, sizeof leido.password), std::string(sizeof leido.password, '\0'));

  const std::string lista = c.Una(filesrv::DepMantenimiento, Cuerpo(2).Pon(0, "C").Pon(1, "\1").b);
  EXPECT_EQ(lista, Bytes(1));
  EXPECT_STREQ(c.Recibe().cuerpo.c_str(), "DEP1");

  // Visible sessions and presentations.
  for (const char* n : {"S1", "ABC1", "XYZ"}) Alta(Sesion(n, "A00000001", "B0000000" + std::string(1, n[0] == 'S' ? '1' : n[0] == 'A' ? '2' : '3'), "123456"));
  const auto sesiones = c.Lista(filesrv::DepReadSesionListP, "DEP1");
  ASSERT_EQ(sesiones.size(), 2u);
  EXPECT_STREQ(sesiones[0].c_str(), "S1");
  EXPECT_STREQ(sesiones[1].c_str(), "ABC1");
  EXPECT_TRUE(c.Lista(filesrv::DepReadSesionListP, "NOPE").empty());
  Alta(Presentacion("ABC-P", "A00000001", "B00000002", "100000", {}));
  Alta(Presentacion("OTRA-P", "A00000001", "B00000002", "100001", {}));
  Alta(Presentacion("REM", "", "B00000002", "", {}, 'R'));
  const auto perfiles = c.Lista(filesrv::DepReadSesionListG, "DEP1");
  ASSERT_EQ(perfiles.size(), 2u);
  EXPECT_STREQ(perfiles[0].c_str() + 1, "ABC-P");
  EXPECT_STREQ(perfiles[1].c_str() + 1, "REM");

  // 187: password change.
  EXPECT_EQ(c.Resultado(filesrv::DepModificaP, Cuerpo(125).Pon(0, "DEP1").Pon(25, "mal").Pon(75, "nueva").b),
            PERFIL_VERIFICAR);
  EXPECT_EQ(c.Resultado(filesrv::DepModificaP, Cuerpo(125).Pon(0, "DEP1").Pon(25, "secreto").Pon(75, "nueva").b), 0);
  EXPECT_EQ(login("secreto"), "");
  EXPECT_EQ(login("nueva").size(), 1078u);
  EXPECT_EQ(c.Resultado(filesrv::DepMantenimiento, Cuerpo(2).Pon(0, "B").Pon(1, "\1").Pon(2, Bytes(d)).b), 0);
  EXPECT_EQ(c.Una(filesrv::DepMantenimiento, Cuerpo(2).Pon(0, "Z").Pon(1, "\1").b), "");
}

TEST_F(FileSrvTest, StopRequestEndsWithZeroAndNoReply) {
  {
    Cliente c;
    c.Pide(filesrv::kParar, "");
    EXPECT_EQ(servidor_->Espera(), 0);
    EXPECT_TRUE(c.SinMensaje());
  }
  EXPECT_FALSE(ColaExiste(inst_));
  EXPECT_TRUE(servidor_->EsperaLog("Server : received stop request"));
}

// TERM and INT remove the queue and exit with the signal number; ABRT only
// unlinks the queue's socket file and ends at once.
TEST(FileSrvSenalesTest, SignalsEndTheServerAndRemoveItsQueue) {
  for (int senal : {SIGTERM, SIGINT, SIGABRT}) {
    SCOPED_TRACE(senal);
    qvn::test::Installation inst;
    Servidor servidor(inst.path("log/qvnfilesrv.err"));
    { Cliente c; }  // the queue is up
    ASSERT_EQ(kill(servidor.pid(), senal), 0);
    EXPECT_EQ(servidor.Espera(), senal);
    EXPECT_FALSE(ColaExiste(inst));
  }
}

TEST_F(FileSrvTest, ManyClientsAtOnceAreAllAnsweredWithinTheThreadCap) {
  Alta(Presentacion("PRES1", "A00000001", "B00000002", "100000", {}));
  constexpr int kClientes = 20, kPeticiones = 10;
  std::vector<std::thread> hilos;
  std::atomic<int> respondidas{0};
  for (int i = 0; i < kClientes; ++i)
    hilos.emplace_back([&] {
      Cliente c;
      // All requests go out before any reply is read.
      for (int k = 0; k < kPeticiones; ++k) c.Pide(k % 2 ? filesrv::ReadSesionListG : filesrv::GetNumOfFiles, "PRES1");
      int vistas = 0;
      while (vistas < kPeticiones) {
        Mensaje m = c.Recibe();
        if (m.tipo < 0) return;
        if (m.tipo == filesrv::GetNumOfFiles || m.cuerpo.empty()) ++vistas;
      }
      respondidas += vistas;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(respondidas.load(), kClientes * kPeticiones);
  const std::string log = servidor_->Log();
  const std::regex linea("\\[FILESRV\\]\\[nThreads=(\\d+)\\]");
  int maximo = 0, lineas = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), linea); it != std::sregex_iterator(); ++it, ++lineas)
    maximo = std::max(maximo, std::stoi((*it)[1]));
  EXPECT_EQ(lineas, kClientes * kPeticiones);
  EXPECT_LE(maximo, filesrv::kMaxHilos);
}

}  // namespace
