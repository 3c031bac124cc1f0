// Test support of the load converters: an installation with a presentation,
// its sessions, emission-file entries and keys; running the programs; and a
// reader that rebuilds the CSB record stream from the buffer files and the
// record stream of each file (deciphering and expanding it), so tests can
// compare what a load wrote with the application files it read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/tampon/tampon.h"
#include "common/testkit/testkit.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"
#include "convert/lib/registro_rel.h"

namespace carga_test {

inline constexpr char kLocal[] = "A00000001";
inline constexpr char kRemoto[] = "B00000002";
inline constexpr char kAplic[] = "APLIC1";
// Key names of the presentation: own key (private, signs) and partner key
// (public, wraps the session keys); DES labels use the same names.
inline constexpr char kPropia[] = "PROPIA";
inline constexpr char kSocio[] = "SOCIO";

struct Sesion {
  std::string aplic;
  int L = 1024;
  int version_cripto = 0;  // session profile field that cipher version 1 needs
};

struct Presentacion {
  std::string id = "PRES1";
  std::string local = kLocal;   // local entity code of the presentation
  std::string aplic = kAplic;   // APLICACION ("": none, as an earlier door stored it)
  std::string version = "52";
  char criterio = 'V';
  char tipo_carga = 'N';
  char alfabeto = 'A';          // 'E': EBCDIC transfer character set
  bool cripto = false;
  std::string vcripto;          // "22", "30", "40"
  std::string confidencialidad; // cipher name or ""
  std::string autenticacion;    // "RSA", "DES" or ""
  std::string label_local = kPropia;
  std::string label_remota = kSocio;
  bool gestion_claves = false;  // key versions from the key-management store
  std::string directorio_tampon;
  bool ff = false;
  std::string tabla_emision;
  std::vector<Sesion> sesiones = {{"SES001"}};
};

struct Entrada {
  std::string patron;
  char formato = 'B';
  int ln = 80;
  char alfabeto = 'A';
  bool traducir = false;
  bool comprimir = false;
  char delimitador = 'N';
};

// Profiles of the installation (through the profile library).
void CrearPresentacion(const Presentacion& p);
void AnadirEntrada(const std::string& id, const Entrada& e);

// RSA key files in <data>/cfg/.rsa: PROPIA (own private key, and PROPIA.pub)
// and SOCIO (partner public key, and SOCIO.key, its private key for the
// receiving side of the tests).
void CrearClavesRsa(const std::string& data);
// The DES key store with a master key and one shared key under both key
// names.
void CrearAlmacenDes();

// Runs cargador41 / cargador52 for the presentation.
qvn::test::RunResult Cargar(const std::string& version, const std::string& id,
                            const std::vector<std::string>& env = {});

std::string RutaTampon(const std::string& data, const std::string& aplic);
std::string RutaRel(const std::string& data, const std::string& id);
Control_tampon LeerControl(const std::string& ruta);
std::vector<RegistroRel> LeerRel(const std::string& ruta);

// One CSB record rebuilt from buffer records.
struct RegCsb {
  ClaveCSB clave;
  std::string cuerpo;
};

// Reads the buffers in order and rebuilds the CSB records (record 1 of each
// buffer is its header record). With cipher version 1 the records after
// record 1 are deciphered with the data key each buffer's header carries.
// A malformed carriage fails the calling test; with `numeracion` so do
// record numbers that do not run 1, 2, 3 ... over all the buffers.
std::vector<RegCsb> LeerCsb(const std::vector<std::string>& tampones, bool numeracion = true);

// One file as the CSB carries it, decoded.
struct FicheroCsb {
  std::string nombre;
  int formato = 0;           // CSB code
  bool comprimido = false;
  int cifrado = 0;           // cipher code
  bool firmado = false;
  uint64_t registros = 0;    // application records announced
  uint64_t bytes = 0;        // bytes announced
  std::string hash;          // digest carried
  std::string firma;
  std::string flujo;         // the reader's record stream: plain records joined
                             // (variable ones with their 2-byte length), or the
                             // processed stream deciphered and expanded
  int registros_datos = 0;   // data records
};

// Decodes the files of a CSB record stream (layout 4.1 when `v41`).
// `identidad` is what the key check must carry (24 bytes as sent).
std::vector<FicheroCsb> Ficheros(const std::vector<RegCsb>& csb, bool v41, const std::string& identidad,
                                 int vcifrado, const std::string& aut);

// The reader's record stream of an application file: records of format
// 'B', 'F' (delimiters removed), 'V' (2-byte length in front when
// `longitudes`) or 'H' (padded with blanks).
std::string FlujoEsperado(const std::string& contenido, char formato, int ln, char delimitador,
                          bool longitudes);

// Digest of bytes: 1 SHA-1, 2 SHA-256.
std::string Digest(int hash, const std::string& datos);

}  // namespace carga_test
