/*
 * Builds two installations, A that sends and B that receives, and carries a load from one to the
 * other inside a test. Profiles, keys and file records are written in-process into whichever home
 * QVN_HOME and QVN_DATA point at, so the side selected last is state shared by the whole process.
 * The converters run as child processes with an environment of their own. A test sets up keys,
 * profiles and then files, after which Ida loads on A, copies the buffers and unloads on B. The
 * free functions at the end make repeatable contents and read or alter bytes of a file.
 */
#include "convert/descarga/tests/pareja.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "keystore/env_passwd.h"
#include "platform/perfil/perfil.h"

namespace fs = std::filesystem;

namespace descarga_test {

namespace {

// Cuts a value that is too long to N - 1 bytes and clears the rest, so the field always ends in a
// NUL and keeps nothing of an earlier value.
template <size_t N>
void Poner(char (&campo)[N], const std::string& valor) {
  std::memset(campo, 0, N);
  std::memcpy(campo, valor.data(), std::min(valor.size(), N - 1));
}

// The HMK is dropped with each change of home, so that the one held for the previous side is not
// used with the other side's store.
void Apuntar(const std::string& home) {
  setenv("QVN_HOME", home.c_str(), 1);
  setenv("QVN_DATA", home.c_str(), 1);
  CkdsOlvidaHMK();
}

// The two key pairs, made once per test process.
EVP_PKEY* Par(int i) {
  // Kept for the whole process because both homes must hold halves of the same pair. A slot still
  // null after a failure is tried again on the next call.
  static EVP_PKEY* pares[2] = {nullptr, nullptr};
  if (pares[i] == nullptr) {
    QVNCR_Init();
    char err[QVNCR_ERR_SIZE] = {};
    pares[i] = QVNCR_PKEY_new_rsa(1024, err);
    EXPECT_NE(pares[i], nullptr) << err;
  }
  return pares[i];
}

// The private half is written under the passphrase of its entity, the public half with none.
void EscribirClave(const std::string& home, EVP_PKEY* k, const char* nombre, bool publica, const char* entidad) {
  const std::string dir = home + "/cfg/.rsa";
  // The result is ignored since the directory already exists when the second key of a home is
  // written.
  mkdir(dir.c_str(), 0775);
  char err[QVNCR_ERR_SIZE] = {};
  ASSERT_EQ(QVNCR_PKEY_write(k, dir.c_str(), nombre, publica ? 1 : 0, publica ? nullptr : env_passwd(entidad), err), 1)
      << err;
}

// Writes one session record for each session and then the profile that lists them. A failed ASSERT
// leaves only this function: the caller goes on.
void CrearPerfil(const Perfil& p, const char* local, const char* remoto_defecto, const char* propia,
            const char* socio, const std::string& destino_defecto) {
  const std::string remoto = p.remoto.empty() ? remoto_defecto : p.remoto;
  const std::string lado = std::string(local) == kA ? "S_" : "R_";
  for (const std::string& s : p.sesiones) {
    Perfil_sesion ps;
    std::memset(&ps, 0, sizeof ps);
    Poner(ps.sesion, lado + s + "_" + remoto);
    Poner(ps.codigo_local, local);
    Poner(ps.codigo_remoto, remoto);
    Poner(ps.aplic, s);
    ps.longitud_tampon = p.L;
    ps.version_cripto = p.vcripto.empty() ? 0 : 1;
    ps.num_version = std::atoi(p.version.c_str());
    const int rc = AnadirPerfilSesion(ps.sesion, &ps);
    // Profiles of one side may share a session, so an existing one is modified and takes the L and
    // version of the last profile written.
    ASSERT_TRUE(rc == 0 || (rc == PERFIL_EXISTE && ModificarPerfilSesion(ps.sesion, &ps) == 0)) << rc;
  }
  RegistroPerfilG r;
  std::memset(&r, 0, sizeof r);
  r.tipo = 'P';
  Poner(r.presentacion, p.id);
  Poner(r.codigo_local, local);
  Poner(r.codigo_remoto, remoto);
  Poner(r.aplic, kAplic);
  Poner(r.ver_zop_remota, p.version);
  // One-character settings go into the first byte alone; the memset above leaves any bytes after
  // it at zero.
  r.ascii_ebcdic[0] = p.alfabeto;
  r.criptografia[0] = p.vcripto.empty() ? 'N' : 'S';
  r.gestion_claves[0] = p.gestion_claves ? 'S' : 'N';
  Poner(r.version_criptografia, p.vcripto);
  Poner(r.confidencialidad, p.cifrado);
  Poner(r.autenticacion, p.aut);
  // The defaults mirror each other: what is the local label on A is the remote one on B.
  Poner(r.label_local, p.label_local.empty() ? propia : p.label_local);
  Poner(r.label_remota, p.label_remota.empty() ? socio : p.label_remota);
  r.criterio_division[0] = p.criterio;
  r.tipo_carga[0] = p.tipo_carga;
  Poner(r.num_sesiones_qvn, std::to_string(p.sesiones.size()));
  for (size_t i = 0; i < p.sesiones.size(); ++i) Poner(r.aplic_qvn[i], p.sesiones[i]);
  Poner(r.destino_recepcion, p.destino.empty() ? destino_defecto : p.destino);
  r.delimitador_recepcion[0] = p.delimitador;
  r.traducir_recepcion[0] = p.traducir;
  Poner(r.tabla_conversion_recepcion, p.tabla);
  r.comprobar_firmas[0] = 'N';
  // The plug-in name starts at the field and may run into the bytes behind it.
  std::memcpy(r.salvar_como, p.plugin.data(), std::min(p.plugin.size(), sizeof r.salvar_como + sizeof r.reserva1022 - 1));
  ASSERT_EQ(AnadirPerfilSesionZOP('P', p.id.c_str(), &r), 0);
}

void Copiar(const std::string& de, const std::string& a) {
  fs::create_directories(fs::path(a).parent_path());
  fs::copy_file(de, a, fs::copy_options::overwrite_existing);
}

}  // namespace

Pareja::Pareja() {
  fs::create_directories(a_.path("app"));
  fs::create_directories(b_.path("recv"));
  LadoB();
}

Pareja::~Pareja() { CkdsOlvidaHMK(); }

void Pareja::LadoA() { Apuntar(a_.home()); }
void Pareja::LadoB() { Apuntar(b_.home()); }

// Passed to the child explicitly, so a converter runs on its own side whichever one the test
// process has selected.
std::vector<std::string> Pareja::EnvA() const {
  return {"QVN_HOME=" + a_.home(), "QVN_DATA=" + a_.home()};
}
std::vector<std::string> Pareja::EnvB() const {
  return {"QVN_HOME=" + b_.home(), "QVN_DATA=" + b_.home()};
}

void Pareja::PerfilA(const Perfil& p) {
  LadoA();
  CrearPerfil(p, kA, kB, kClaveA, kClaveB, a_.path("recv/"));
}

void Pareja::PerfilB(const Perfil& p) {
  LadoB();
  CrearPerfil(p, kB, kA, kClaveB, kClaveA, b_.path("recv/"));
}

// Writes the source file and registers it under the profile id; the process stays on side A
// afterwards.
void Pareja::Fichero(const std::string& id, const Entrada& e, const std::string& contenido) {
  LadoA();
  const std::string ruta = a_.path("app/" + e.nombre);
  qvn::test::WriteFile(ruta, contenido);
  RegistroFicheroG f;
  std::memset(&f, 0, sizeof f);
  f.tipo = 'F';
  Poner(f.presentacion, id);
  Poner(f.nombre_fichero, ruta);
  f.formato[0] = e.formato;
  Poner(f.longitud_registro, std::to_string(e.ln));
  f.alfabeto[0] = e.alfabeto;
  f.traducir[0] = e.traducir ? 'S' : 'N';
  f.compresion[0] = e.comprimir ? 'F' : 'N';
  f.delimitador[0] = e.delimitador;
  ASSERT_EQ(AnadirFicheroZOP(id.c_str(), &f), 0);
}

// Each home gets its own private key and the partner's public one, so A and B can work on each
// other's data without sharing a private key.
void Pareja::ClavesRsa() {
  EscribirClave(a_.home(), Par(0), kClaveA, false, kA);
  EscribirClave(a_.home(), Par(1), kClaveB, true, kB);
  EscribirClave(b_.home(), Par(1), kClaveB, false, kB);
  EscribirClave(b_.home(), Par(0), kClaveA, true, kA);
}

// Both stores receive the same two keys under a different HMK for each side. It ends on side B.
void Pareja::AlmacenesDes() {
  DesBlock comun, transporte;
  ASSERT_TRUE(HexToBlock("3E8A5D1C07F2B649", &comun));
  ASSERT_TRUE(HexToBlock("5B0E7A9C3D164F28", &transporte));
  const char* hmk[2][2] = {{"0123456789ABCDEF", "FEDCBA9876543210"}, {"1F2E3D4C5B6A7988", "8899AABBCCDDEEFF"}};
  for (int lado = 0; lado < 2; ++lado) {
    if (lado == 0) LadoA();
    else LadoB();
    DesBlock m[2];
    ASSERT_TRUE(HexToBlock(hmk[lado][0], &m[0]));
    ASSERT_TRUE(HexToBlock(hmk[lado][1], &m[1]));
    // Must follow the change of side, which forgets the HMK, and comes before the keys added to
    // that store.
    ASSERT_EQ(CkdsInstalaHMK(m), CKDS_OK) << CkdsDetalleError();
    ASSERT_EQ(CkdsAltaClave(kClaveA, &comun, 1, true), CKDS_OK) << CkdsDetalleError();
    ASSERT_EQ(CkdsAltaClave(CKDS_LABEL_TRANSPORTE, &transporte, 1, true), CKDS_OK) << CkdsDetalleError();
  }
  LadoB();
}

qvn::test::RunResult Pareja::Cargar(const std::string& version, const std::string& id) {
  return qvn::test::RunProgram({qvn::test::BinPath("cargador" + version), id}, "", EnvA(), 300000);
}

// Sessions for which A has no buffer are skipped, and a buffer B already had for them stays as it
// was.
void Pareja::Trasladar(const std::vector<std::string>& sesiones, const std::string& remoto_a) {
  for (const std::string& s : sesiones) {
    if (fs::exists(TamponA(s, remoto_a))) Copiar(TamponA(s, remoto_a), TamponB(s));
  }
}

qvn::test::RunResult Pareja::Descargar(const std::string& version, const std::string& id,
                                       const std::vector<std::string>& env) {
  std::vector<std::string> e = EnvB();
  e.insert(e.end(), env.begin(), env.end());
  return qvn::test::RunProgram({qvn::test::BinPath("descargador" + version), id}, "", e, 300000);
}

// When the load fails its own result is returned and nothing is copied or unloaded, so the caller
// sees the output of the load.
qvn::test::RunResult Pareja::Ida(const std::string& version, const std::string& id) {
  const auto carga = Cargar(version, id);
  EXPECT_EQ(carga.exit_code, 0) << carga.out << carga.err;
  if (carga.exit_code != 0) return carga;
  Trasladar();
  return Descargar(version, id);
}

std::string Pareja::TamponA(const std::string& sesion, const std::string& remoto) const {
  return a_.path("tmp/" + std::string(kA) + "/" + remoto + "/" + sesion + "E");
}

// The partner is always kA here, so a buffer A wrote for another remote code still lands where B
// looks for A.
std::string Pareja::TamponB(const std::string& sesion) const {
  return b_.path("tmp/" + std::string(kB) + "/" + kA + "/" + sesion + "R");
}

// An empty result means either that there is no such file or that its first read gave no record.
std::vector<RegistroRel> Pareja::RelB(const std::string& id) const {
  std::vector<RegistroRel> v;
  FILE* f = std::fopen(b_.path("tmp/" + id + "R.rel").c_str(), "rb");
  if (f == nullptr) return v;
  RegistroRel r;
  while (REL_Leer(f, &r) == 1) v.push_back(r);
  std::fclose(f);
  return v;
}

// Each record is exactly ln bytes before fin, cut if the prefix is longer: 200 records of 30 with
// "\r\n" make 6400 bytes.
std::string Fijos(int n, int ln, const std::string& fin) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string r = "reg " + std::to_string(i) + " ";
    while (static_cast<int>(r.size()) < ln) r += static_cast<char>('a' + (i + r.size()) % 26);
    s += r.substr(0, static_cast<size_t>(ln)) + fin;
  }
  return s;
}

// Lengths run from 0 to max: with 120 they go 0, 37, 74, 111, 27, so the first record is empty.
std::string Variables(int n, int max) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += std::string(static_cast<size_t>((i * 37) % (max + 1)), static_cast<char>('A' + i % 26)) + "\n";
  }
  return s;
}

std::string Binario(size_t n, unsigned semilla) {
  std::string s(n, '\0');
  // The + 1 keeps seed 0 from giving state 0, which the shifts below could not leave: all bytes
  // would be zero.
  uint32_t x = semilla * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

std::string Texto(size_t n) {
  static const char* palabras[] = {"pago ", "transferencia ", "saldo ", "cuenta ", "banco ", "fecha ", "importe ",
                                   "liquidacion ", "orden ", "entidad "};
  std::string s;
  uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += palabras[(x >> 16) % 10];
    s += std::to_string((x >> 8) % 100000);
    // The low three bits repeat every eight steps, so the first line ends after seven entries and
    // the later ones after eight each.
    s += (x & 7) == 0 ? "\n" : " ";
  }
  // The loop overshoots, so the text is cut to exactly n bytes, perhaps inside a word.
  s.resize(n);
  return s;
}

// Records count from 1: with L = 1024, n = 1 gives 144 and n = 2 gives 1168.
long OffsetDatos(int L, int n) { return 132 + static_cast<long>(n - 1) * L + 12; }

void Parchear(const std::string& ruta, long offset, const std::string& bytes) {
  // Opening for both reading and writing keeps the existing content and fails if the file is
  // missing, so only the bytes given change.
  std::fstream f(ruta, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good()) << ruta;
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

std::string Leer(const std::string& ruta, long offset, size_t n) {
  std::ifstream f(ruta, std::ios::binary);
  f.seekg(offset);
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  // Shortened to what was read: a range past the end gives fewer bytes, a missing file an empty
  // string.
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

}  // namespace descarga_test
