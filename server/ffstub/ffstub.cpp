// ffstub: stand-in of the FF server for tests. Creates queue 300, answers
// the requests 250 to 253 from a configuration file, journals every request
// it receives, and ends when its queue is removed.
//
//   ffstub <configuration> <journal>
//
// Configuration, one item per line ('#' starts a comment):
//   aplicacion <name>              an FF application (answer of 250)
//   pendientes <app> <n>           answer of 251 for <app> (default 0)
//   fichero <app> <name>           a file of <app> (list of 252)
//   notifica <app> <rc> [<text>]   answer of 253 for <app> (default 0 "OK")
//   falla <code> negativo          answer <code> with -1 and a text
//   falla <code> incompleto        a list with one element fewer than announced
//   falla <code> silencio          no answer at all
// Journal: one line per request, "<code> <text of the request>".
// Answers and list elements carry the request's type; a list always ends
// with an empty message, also when it is empty. Prints "LISTO" once queue
// 300 exists.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/colas/colas.h"
#include "server/lib/ff_cliente.h"
#include "server/lib/mensajes.h"

using namespace qvn::srv;

namespace {

struct Configuracion {
  std::vector<std::string> aplicaciones;
  std::map<std::string, int> pendientes;
  std::map<std::string, std::vector<std::string>> ficheros;
  std::map<std::string, std::pair<int, std::string>> notifica;
  std::map<int, std::string> fallos;
};

bool Lee(const std::string& ruta, Configuracion& c) {
  std::ifstream in(ruta);
  if (!in) return false;
  std::string linea;
  while (std::getline(in, linea)) {
    const std::size_t h = linea.find('#');
    if (h != std::string::npos) linea.resize(h);
    std::istringstream ss(linea);
    std::string clave, a;
    if (!(ss >> clave)) continue;
    if (clave == "aplicacion" && ss >> a) {
      c.aplicaciones.push_back(a);
    } else if (clave == "pendientes" && ss >> a) {
      ss >> c.pendientes[a];
    } else if (clave == "fichero" && ss >> a) {
      std::string f;
      if (ss >> f) c.ficheros[a].push_back(f);
    } else if (clave == "notifica" && ss >> a) {
      int rc = 0;
      ss >> rc;
      std::string texto;
      std::getline(ss >> std::ws, texto);
      c.notifica[a] = {rc, texto};
    } else if (clave == "falla") {
      int codigo = 0;
      std::string modo;
      if (ss >> codigo >> modo) c.fallos[codigo] = modo;
    } else {
      std::fprintf(stderr, "ffstub: linea no valida: %s\n", linea.c_str());
      return false;
    }
  }
  return true;
}

void Responde(const ClaveCola& a, int tipo, int32_t valor, const std::string& texto) {
  const std::string cuerpo = CodificaRespuestaFF(valor, texto);
  SendMsgQueue(static_cast<uint16_t>(tipo), cuerpo.data(), static_cast<int>(cuerpo.size()), a);
}

// The count, the elements (one fewer with the "incompleto" fault) and the
// empty end message.
void Lista(const ClaveCola& a, int tipo, const std::vector<std::string>& elementos, const std::string& fallo) {
  Responde(a, tipo, static_cast<int32_t>(elementos.size()), "");
  std::size_t n = elementos.size();
  if (fallo == "incompleto" && n > 0) --n;
  for (std::size_t i = 0; i < n; ++i) Responde(a, tipo, 0, elementos[i]);
  SendMsgQueue(static_cast<uint16_t>(tipo), nullptr, 0, a);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Uso: ffstub <configuracion> <diario>\n");
    return 1;
  }
  Configuracion c;
  if (!Lee(argv[1], c)) {
    std::fprintf(stderr, "ffstub: no se puede leer %s\n", argv[1]);
    return 1;
  }
  FILE* diario = std::fopen(argv[2], "a");
  if (diario == nullptr) {
    std::fprintf(stderr, "ffstub: no se puede abrir %s\n", argv[2]);
    return 1;
  }
  IPC_MT_Init();
  if (CreateMsgQueue(kModuloFF) != 0) {
    std::fprintf(stderr, "ffstub: no se puede crear la cola %d\n", kModuloFF);
    return 2;
  }
  std::printf("LISTO\n");
  std::fflush(stdout);
  for (;;) {
    unsigned char buffer[COLAS_MAX_MENSAJE];
    uint16_t tipo = 0;
    ClaveCola remitente{kModuloFF, 0};
    const int n = ReceiveMsgQueue(&tipo, buffer, sizeof buffer, &remitente, 0);
    if (n < 0) break;
    std::string texto;
    if (n >= static_cast<int>(PeticionFF::kOffTexto)) {
      texto = LeeTexto(buffer, PeticionFF::kOffTexto,
                       std::min<std::size_t>(PeticionFF::kAnchoTexto, static_cast<std::size_t>(n) - PeticionFF::kOffTexto));
    }
    std::fprintf(diario, "%d %s\n", tipo, texto.c_str());
    std::fflush(diario);
    const auto f = c.fallos.find(tipo);
    const std::string fallo = f == c.fallos.end() ? "" : f->second;
    if (fallo == "silencio") continue;
    if (fallo == "negativo") {
      Responde(remitente, tipo, -1, "peticion rechazada");
      continue;
    }
    switch (tipo) {
      case kFFAplicaciones:
        Lista(remitente, tipo, c.aplicaciones, fallo);
        break;
      case kFFPendientes:
        Responde(remitente, tipo, c.pendientes.count(texto) ? c.pendientes[texto] : 0, "");
        break;
      case kFFFicheros:
        Lista(remitente, tipo, c.ficheros[texto], fallo);
        break;
      case kFFNotificaEmision: {
        const auto it = c.notifica.find(texto);
        if (it == c.notifica.end()) {
          Responde(remitente, tipo, 0, "OK");
        } else {
          Responde(remitente, tipo, it->second.first, it->second.second);
        }
        break;
      }
      default:
        break;
    }
  }
  std::fclose(diario);
  return 0;
}
