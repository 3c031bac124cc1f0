#include "profiles/importa/volcado.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/estado/fichero_propio.h"

#include "common/misc/ascii.h"
#include "profiles/importa/lenguaje.h"

void BloqueVolcado::CampoSiempre(const char* keyword, const std::string& valor) {
  // Left out only for a byte that would break its line (C0 or DEL): every
  // other byte the store holds is written as it is, so that a dump never
  // drops a field an earlier build stored (a file name in UTF-8 may hold
  // bytes 128 to 159; an import of the dump judges such a value by the
  // rules of its field).
  if (TieneControlAscii(valor)) {
    AvisoBloqueado("Warning - Perfil " + perfil_ + ": campo " + keyword +
                   " con caracteres de control, no se vuelca.\n");
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%-*.*s", ancho_, ancho_, keyword);
  texto_ += buf;
  texto_ += " = ";
  texto_ += valor;
  texto_ += " \n";
}

void BloqueVolcado::Campo(const char* keyword, const std::string& valor) {
  if (!valor.empty()) CampoSiempre(keyword, valor);
}

void BloqueVolcado::Escribe(FILE* f) const { Cfg_EscribeBloque(f, texto_.data(), texto_.size()); }

FILE* AbreSalidaVolcado(const std::string& ruta, std::string* motivo) {
  std::string m;
  const int fd = AbreSalidaOperador(ruta, O_WRONLY | O_APPEND | O_CREAT, 0600, &m);
  if (motivo != nullptr) *motivo = m;
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) ::close(fd);
  return f;
}

const char* TextoErrorVolcado(int codigo) {
  static const char* const kTextos[] = {
      "No hay error(?) \n",           "abrir fichero de perfiles \n", "cerrar fichero de perfiles \n",
      "leer fichero de perfiles \n",  "escribir fichero de perfiles \n", "no esta dada de alta \n",
      "esta dada de alta \n",         "clave \n",                     "validar \n",
      "servidor de ficheros no arrancado \n",
  };
  const int n = std::abs(codigo);
  return n >= 0 && n < 10 ? kTextos[n] : nullptr;
}

void AvisoBloqueado(const std::string& s) { Cfg_EscribeBloque(stderr, s.data(), s.size()); }

void ErrorVolcadoTexto(const std::string& objeto, const std::string& texto) {
  AvisoBloqueado("\tError.- " + objeto + " " + texto + "\n");
}

void ErrorVolcado(const std::string& objeto, int codigo) {
  const char* t = TextoErrorVolcado(codigo);
  if (t == nullptr) {
    AvisoBloqueado("\tError.- error desconocido\n");
    return;
  }
  ErrorVolcadoTexto(objeto, t);
}
