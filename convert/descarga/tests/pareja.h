// Test support of the unload converters: two installations, the sending
// entity A and the receiving entity B, with matching presentations,
// sessions and keys. A load on A (cargador41/52) writes the emission
// buffers; they are copied to B's reception buffer paths, and the unload on
// B (descargador41/52) turns them back into files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "convert/lib/registro_rel.h"

namespace descarga_test {

inline constexpr char kA[] = "A00000001";  // sending entity
inline constexpr char kB[] = "B00000002";  // receiving entity
inline constexpr char kAplic[] = "APLIC1";
// Key names: A's own key (A signs, B checks) and B's own key (A wraps the
// session keys for B). DES authentication uses "CLAVEA" as the shared label.
inline constexpr char kClaveA[] = "CLAVEA";
inline constexpr char kClaveB[] = "CLAVEB";

// A presentation on either side.
struct Perfil {
  std::string id = "PRES1";
  std::string version = "52";
  std::string remoto;               // remote code; empty: the other entity
  char alfabeto = 'A';              // presentation character set ('E': EBCDIC)
  std::string vcripto;              // "", "22", "30", "40"
  std::string cifrado;              // cipher name
  std::string aut;                  // "RSA", "DES" or ""
  bool gestion_claves = false;
  std::string label_local;          // default: the side's own key name
  std::string label_remota;         // default: the partner's key name
  char criterio = 'V';
  char tipo_carga = 'N';            // 'A': each load adds to the buffers
  std::vector<std::string> sesiones = {"SES001"};
  int L = 1024;                     // buffer record length of every session
  // Reception.
  std::string destino;              // "DESTINO RECEPCION"; empty: <B>/recv/
  char delimitador = 'N';
  char traducir = 'N';
  std::string tabla;
  std::string plugin;
};

// An emission-file entry of A.
struct Entrada {
  std::string nombre;               // file under <A>/app/
  char formato = 'B';
  int ln = 4020;
  char alfabeto = 'A';
  bool traducir = false;
  bool comprimir = false;
  char delimitador = 'N';
};

class Pareja : public ::testing::Test {
 protected:
  Pareja();
  ~Pareja() override;

  // Points the environment of this process at one side (profiles, key
  // stores and key files are written through it).
  void LadoA();
  void LadoB();
  std::vector<std::string> EnvA() const;
  std::vector<std::string> EnvB() const;
  std::string A(const std::string& rel) const { return a_.path(rel); }
  std::string B(const std::string& rel) const { return b_.path(rel); }

  // Presentation and session profiles of each side.
  void PerfilA(const Perfil& p);
  void PerfilB(const Perfil& p);
  // Writes <A>/app/<nombre> and its emission-file entry.
  void Fichero(const std::string& id, const Entrada& e, const std::string& contenido);

  // RSA key pairs of both entities, in both key directories (own private
  // key, partner's public key).
  void ClavesRsa();
  // DES key stores of both sides: different master keys, the shared label
  // "CLAVEA" and the transport label with the same clear keys.
  void AlmacenesDes();

  qvn::test::RunResult Cargar(const std::string& version, const std::string& id = "PRES1");
  // Copies A's emission buffers of the sessions to B's reception paths.
  void Trasladar(const std::vector<std::string>& sesiones = {"SES001"}, const std::string& remoto_a = kB);
  qvn::test::RunResult Descargar(const std::string& version, const std::string& id = "PRES1",
                                 const std::vector<std::string>& env = {});
  // Load on A, transfer, unload on B; fails the test when the load fails.
  qvn::test::RunResult Ida(const std::string& version, const std::string& id = "PRES1");

  std::string TamponA(const std::string& sesion, const std::string& remoto = kB) const;
  std::string TamponB(const std::string& sesion) const;
  std::vector<RegistroRel> RelB(const std::string& id = "PRES1") const;

  qvn::test::Installation a_;
  qvn::test::Installation b_;
};

// Text of CR LF-ended fixed records, of '\n'-ended variable lines, of
// pseudo-random binary data, of compressible text.
std::string Fijos(int n, int ln, const std::string& fin);
std::string Variables(int n, int max);
std::string Binario(size_t n, unsigned semilla);
std::string Texto(size_t n);

// Buffer file helpers: offset of the data of record n, and whole-file edits.
long OffsetDatos(int L, int n);
void Parchear(const std::string& ruta, long offset, const std::string& bytes);
std::string Leer(const std::string& ruta, long offset, size_t n);

}  // namespace descarga_test
