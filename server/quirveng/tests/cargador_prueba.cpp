// Test double of the load and unload converters, linked under the names the
// server starts (cargador52, descargador41, ...). It appends
// "<name>|<presentation>" to $QVN_HOME/log/conversores.txt, then:
//   - a load (name "cargador..."): reads the presentation's profile and
//     writes one loaded buffer per application slot whose application is in
//     the CSB (QVN_PRUEBA_CSB, comma-separated; default: every slot), each
//     with a CSB header naming those applications, the profile's version
//     and the transfer identifier "E" + a new identifier;
//   - both: writes the presentation's ".rel" with one transferred entry per
//     path of QVN_PRUEBA_FICHEROS (comma-separated);
//   - an unload with QVN_PRUEBA_DESTINO set (the path the profile's DESTINO
//     RECEPCION gives, '+' in front to append) runs under the reception's
//     unload journal (server/lib/diario_descarga.h), judged by the
//     profile's DESTINO RECEPCION, as the converters do:
//     ends 0 at once when the journal shows the unload ended whole, else
//     (having undone an earlier unfinished one) writes the first half of
//     ContenidoDescarga to the destination (appended when the path starts
//     with '+', else to a temporary file beside it), then writes its pid to
//     $QVN_HOME/log/descarga.pid (a test kills it there), and the rest
//     after the gate below; with exit code 0 it renames the temporary file
//     and writes the journal's "F", otherwise it undoes what it wrote;
//   - waits until the file QVN_PRUEBA_PUERTA exists, when set (a test keeps
//     the converter running until it has seen what it needs), and
//     QVN_PRUEBA_ESPERA ms, then exits with the number in
//     $QVN_HOME/log/salida.<name> when that file exists, else with
//     QVN_PRUEBA_SALIDA (default 0); a failing one leaves the text of
//     $QVN_HOME/log/motivo.<name>, when that file exists, as the reason of
//     its failure (GSTS_EscribeMotivo), as the converters do.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/testkit/espera.h"
#include "convert/lib/plantilla.h"
#include "convert/lib/registro_rel.h"
#include "platform/perfil/perfil.h"
#include "server/lib/codigos.h"
#include "server/lib/diario_descarga.h"
#include "server/lib/gsts.h"
#include "server/quirveng/tests/tampones_prueba.h"

namespace {

std::string Variable(const char* nombre, const char* defecto) {
  const char* v = std::getenv(nombre);
  return v ? v : defecto;
}

std::vector<std::string> Lista(const std::string& texto) {
  std::vector<std::string> r;
  std::stringstream ss(texto);
  std::string s;
  while (std::getline(ss, s, ',')) {
    if (!s.empty()) r.push_back(s);
  }
  return r;
}

std::string Campo(const char* c, std::size_t n) { return std::string(c, strnlen(c, n)); }

bool Escribe(const std::string& ruta, const std::string& texto, bool anadir) {
  FILE* f = std::fopen(ruta.c_str(), anadir ? "ab" : "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(texto.data(), 1, texto.size(), f) == texto.size();
  return std::fclose(f) == 0 && ok;
}

// An unload under its journal, as the unload converters do it.
class DescargaConDiario {
 public:
  // False when the unload must end now (*codigo: 0 when it had ended whole).
  bool Empieza(const std::string& datos, const std::string& id, const std::string& destino, int* codigo) {
    anadir_ = !destino.empty() && destino[0] == '+';
    final_ = anadir_ ? destino.substr(1) : destino;
    bool terminada = false;
    RegistroPerfilG r{};
    if (LeerPerfilPresentacion(id.c_str(), &r) != 0) {
      *codigo = 87;
      return false;
    }
    const qvn::srv::AdmiteRuta admite =
        std::bind_front(Tmp_RutaDeDestino, Campo(r.destino_recepcion, sizeof r.destino_recepcion));
    if (!diario_.Abrir(qvn::srv::RutaDiarioDescarga(datos, id), admite, &terminada)) {
      *codigo = 71;
      return false;
    }
    if (terminada) {
      *codigo = 0;
      return false;
    }
    if (anadir_) {
      escrito_ = final_;
      if (!diario_.Anade(final_)) return Falla(codigo);
    } else {
      escrito_ = Tmp_NombreTemporal(final_.substr(0, final_.rfind('/')), static_cast<long>(getpid()), 1);
      if (!diario_.Temporal(escrito_)) return Falla(codigo);
    }
    if (!Escribe(escrito_, qvn::test::ContenidoDescarga(true), anadir_)) return Falla(codigo);
    return true;
  }
  // The rest, and the end under exit code `codigo`; the code to exit with.
  int Termina(int codigo) {
    if (codigo == 0 && Escribe(escrito_, qvn::test::ContenidoDescarga(false), true) &&
        (anadir_ || (diario_.Publica(escrito_, final_) && std::rename(escrito_.c_str(), final_.c_str()) == 0)) &&
        diario_.Fin()) {
      return 0;
    }
    diario_.Deshacer();
    return codigo != 0 ? codigo : 73;
  }

 private:
  bool Falla(int* codigo) {
    diario_.Deshacer();
    *codigo = 73;
    return false;
  }

  qvn::srv::DiarioDescarga diario_;
  bool anadir_ = false;
  std::string final_;
  std::string escrito_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string nombre = argv[0];
  const std::size_t barra = nombre.rfind('/');
  if (barra != std::string::npos) nombre = nombre.substr(barra + 1);
  if (argc != 2) return 1;
  const std::string id = argv[1];
  const std::string home = Variable("QVN_HOME", "..");
  const std::string datos = Variable("QVN_DATA", home.c_str());
  if (FILE* f = std::fopen((home + "/log/conversores.txt").c_str(), "a")) {
    std::fprintf(f, "%s|%s\n", nombre.c_str(), id.c_str());
    std::fclose(f);
  }
  const bool carga = nombre.rfind("cargador", 0) == 0;
  if (carga) {
    RegistroPerfilG r{};
    if (LeerPerfilPresentacion(id.c_str(), &r) != 0) return 86;
    const std::string local = Campo(r.codigo_local, sizeof r.codigo_local);
    const std::string remoto = Campo(r.codigo_remoto, sizeof r.codigo_remoto);
    const int n = std::atoi(Campo(r.num_sesiones_qvn, sizeof r.num_sesiones_qvn).c_str());
    std::vector<std::string> slots;
    for (int k = 0; k < n && k < 20; ++k) slots.push_back(Campo(r.aplic_qvn[k], sizeof r.aplic_qvn[k]));
    const char* csb = std::getenv("QVN_PRUEBA_CSB");
    qvn::test::DatosTampon d;
    d.aplicaciones = csb ? Lista(csb) : slots;
    d.version = std::atoi(Campo(r.ver_zop_remota, sizeof r.ver_zop_remota).c_str());
    char tid[32];
    tid_gen(tid, static_cast<int>(getpid()));
    d.tid = std::string("E") + tid;
    for (const std::string& a : d.aplicaciones) {
      const std::string ruta = datos + "/tmp/" + local.substr(0, 9) + "/" + remoto.substr(0, 9) + "/" +
                               a.substr(0, 6) + "E";
      if (!qvn::test::EscribeTampon(ruta, d)) return 68;
    }
  }
  if (const char* ficheros = std::getenv("QVN_PRUEBA_FICHEROS")) {
    const std::string rel = datos + "/tmp/" + id + (carga ? "E" : "R") + ".rel";
    if (FILE* f = std::fopen(rel.c_str(), "ab")) {
      for (const std::string& path : Lista(ficheros)) {
        RegistroRel e;
        REL_Limpiar(&e);
        REL_CopiarTexto(e.path, sizeof e.path, path.c_str());
        REL_CopiarTexto(e.nombre, sizeof e.nombre, path.substr(path.rfind('/') + 1).c_str());
        e.formato = 'F';
        e.alfabeto_local = 'E';
        e.alfabeto_csb = 'A';
        e.ln_registro = 80;
        e.registros = 3;
        e.tamano = 240;
        REL_CopiarTexto(e.aplicacion_ff, sizeof e.aplicacion_ff, Variable("QVN_PRUEBA_FF", "").c_str());
        REL_Escribir(f, &e);
      }
      std::fclose(f);
    }
  }
  DescargaConDiario descarga;
  const char* destino = carga ? nullptr : std::getenv("QVN_PRUEBA_DESTINO");
  if (destino != nullptr) {
    int codigo = 0;
    if (!descarga.Empieza(datos, id, destino, &codigo)) return codigo;
    if (!Escribe(home + "/log/descarga.pid", std::to_string(getpid()) + "\n", false)) return 73;
  }
  if (const char* puerta = std::getenv("QVN_PRUEBA_PUERTA")) qvn::test::EsperaFichero(puerta);
  const int espera = std::atoi(Variable("QVN_PRUEBA_ESPERA", "0").c_str());
  if (espera > 0) usleep(static_cast<useconds_t>(espera) * 1000);
  // A file "<home>/log/salida.<name>" holding a number overrides the exit
  // code (a test changes it between two runs of the converter).
  int codigo = std::atoi(Variable("QVN_PRUEBA_SALIDA", "0").c_str());
  if (FILE* f = std::fopen((home + "/log/salida." + nombre).c_str(), "r")) {
    int leido = 0;
    if (std::fscanf(f, "%d", &leido) == 1) codigo = leido;
    std::fclose(f);
  }
  if (codigo != 0) {
    std::ifstream f(home + "/log/motivo." + nombre);
    std::string motivo;
    if (std::getline(f, motivo)) {
      GSTS_SetPath(datos.c_str());
      GSTS_EscribeMotivo(id.c_str(), carga ? 'E' : 'R', motivo);
    }
  }
  return destino != nullptr ? descarga.Termina(codigo) : codigo;
}
