/*
 * Turns stored profiles into fixed-width text rows, sorts them and shows them in a viewer under a
 * column heading. Management profiles are read one by one, filtered by list number and formatted
 * while the scan runs; session rows arrive already formatted in one allocated block, which is cut
 * up here. Both handlers show a message instead of the viewer when the read fails or finds
 * nothing, and return 0 either way.
 */
#include "menus/listas.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "menus/control.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/consultas.h"

namespace {

std::string T(const char* p, size_t ancho) { return std::string(perfiles::Campo(p, ancho)); }

void Muestra(DescriptorPantalla* d, const char* cabecera, const std::vector<std::string>& filas) {
  HeaderDisplay(d->titulo, d->subtitulo);
  Ventana v(3, 21);
  v.Prompt(1, 0, cabecera);
  v.Pie(kPieVisor, "");
  v.Muestra();
  // Two more lines than rows, up to 17: 3 rows give 5, 40 rows give 15 + 2.
  int alto = std::min<int>(static_cast<int>(filas.size()), 15) + 2;
  ver_texto(3 + 2, 0, std::min(alto, 22 - 5), filas);
}

void Error(const char* formato, int rc) {
  char m[256];
  std::snprintf(m, sizeof m, formato, GetFileErrorText(rc));
  MensajeError(nullptr, m);
}

}  // namespace

int LeerListaGenerica(std::vector<std::string>& filas, int lista) {
  filas.clear();
  RegistroPerfilG r;
  uint64_t cursor = 0;
  int rc;
  while ((rc = BuscarSecPerfilSesionZOP(&r, &cursor)) == 0) {
    std::string nombre = T(r.presentacion, sizeof r.presentacion);
    std::string local = T(r.codigo_local, sizeof r.codigo_local);
    std::string remoto = T(r.codigo_remoto, sizeof r.codigo_remoto);
    std::string aplic = T(r.aplic, sizeof r.aplic);
    char fila[160];
    fila[0] = '\0';
    // A 'P' profile can enter all three lists, an 'R' only the first and an 'A' only the second.
    // An all-zero code keeps a profile out of the list led by that code: a 'P' with aplic 000000
    // and another remoto shows in lists 1 and 3.
    if (lista == 1 && (r.tipo == 'R' || r.tipo == 'P') && remoto != "000000000") {
      std::snprintf(fila, sizeof fila, " %9.9s %-26.26s %9.9s %6.6s", remoto.c_str(), nombre.c_str(), local.c_str(),
                    aplic.c_str());
    } else if (lista == 2 && (r.tipo == 'A' || r.tipo == 'P') && aplic != "000000") {
      std::snprintf(fila, sizeof fila, " %6.6s %-26.26s %9.9s %9.9s", aplic.c_str(), nombre.c_str(), local.c_str(),
                    remoto.c_str());
    } else if (lista == 3 && r.tipo == 'P') {
      std::snprintf(fila, sizeof fila, " %-26.26s %9.9s %9.9s %6.6s", nombre.c_str(), local.c_str(), remoto.c_str(),
                    aplic.c_str());
    }
    if (fila[0] == '\0') continue;
    std::string f(fila);
    f.resize(78, ' ');
    filas.push_back(f);
  }
  // The scan ends normally with -5, so a file without matches gives 0. After another code, rows
  // already collected are still sorted and counted.
  if (rc != -5 && filas.empty()) return rc;
  std::sort(filas.begin(), filas.end());
  return static_cast<int>(filas.size());
}

int ListaGenerica(char* registro, DescriptorPantalla* d) {
  int lista = registro[0] - '0';
  std::vector<std::string> filas;
  int n = LeerListaGenerica(filas, lista);
  if (n < 0) {
    Error("Error al leer fichero de perfiles de QUIrven/G : %s", n);
    return 0;
  }
  if (n == 0) {
    MensajeError(nullptr, "No existen entradas en el fichero de perfiles de QUIrven/G");
    return 0;
  }
  static const char* const cabeceras[] = {
      " REMOTO    PRESENTACION               LOCAL     APLICACION",
      " APLIC  PRESENTACION               LOCAL     REMOTO",
      " PRESENTACION               LOCAL     REMOTO    APLICACION"};
  Muestra(d, cabeceras[std::clamp(lista, 1, 3) - 1], filas);
  return 0;
}

int ListaSesionesGenerica(char*, DescriptorPantalla* d) {
  char* lineas = nullptr;
  int n = LeerListaSesiones(&lineas);
  if (n < 0) {
    Error("Error al leer fichero de perfiles : %s", n);
    return 0;
  }
  if (n == 0) {
    std::free(lineas);
    MensajeError(nullptr, "No existen entradas en el fichero de perfiles");
    return 0;
  }
  std::vector<std::string> filas;
  // Rows lie end to end, row i starting at kLineaListaSesiones * i. Each string copies its bytes,
  // so the block can be freed before the sort.
  for (int i = 0; i < n; ++i) filas.emplace_back(lineas + kLineaListaSesiones * i, kLineaListaSesiones);
  std::free(lineas);
  std::sort(filas.begin(), filas.end());
  Muestra(d, "SESION           NOMBRE REMOTO   NOMB APLICACION       RED", filas);
  return 0;
}
