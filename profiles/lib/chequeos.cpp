// Generic field checks and the held default texts.
#include "profiles/lib/chequeos.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/perfil/limites.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/campo.h"
#include "server/lib/codigos.h"

namespace {

constexpr int kCamposDefecto = 5;
// Indexed by CampoDefecto, so the order must follow that enum. Each width includes the NUL: 27
// keeps 26 characters.
constexpr int kAnchoDefecto[kCamposDefecto] = {27, 10, 10, 7, 2};

// Guards g_defecto; g_origen is atomic and needs no lock.
std::mutex g_mutex;
std::string g_defecto[kCamposDefecto];
std::atomic<OrigenNombre> g_origen{OrigenNombre::kTecleado};

bool Digito(char c) { return c >= '0' && c <= '9'; }
bool EsLetra(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool Alnum(char c) { return Digito(c) || EsLetra(c); }
int Dos(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

}  // namespace

void FijaTextoDefecto(CampoDefecto campo, const char* texto) {
  if (campo < 0 || campo >= kCamposDefecto) return;
  std::lock_guard<std::mutex> l(g_mutex);
  std::string t = texto == nullptr ? "" : std::string(perfiles::Campo(texto, static_cast<size_t>(kAnchoDefecto[campo]) - 1));
  g_defecto[campo] = std::move(t);
}

void FijaOrigenNombres(OrigenNombre origen) { g_origen = origen; }
OrigenNombre OrigenNombres() { return g_origen; }

void LimpiaTextosDefecto() {
  std::lock_guard<std::mutex> l(g_mutex);
  for (auto& d : g_defecto) d.clear();
}

// A field that already has text is left as it is. `ancho` must be the field's real size, since
// PonCampo cuts the default to ancho - 1 bytes and fills the rest of the field with zeros.
char* AplicaTextoDefecto(CampoDefecto campo, char* texto, int ancho) {
  if (texto == nullptr || ancho <= 0 || campo < 0 || campo >= kCamposDefecto) return texto;
  if (!TextoEnBlanco(texto)) return texto;
  std::lock_guard<std::mutex> l(g_mutex);
  const std::string& d = g_defecto[campo];
  if (!d.empty()) perfiles::PonCampo(texto, static_cast<size_t>(ancho), d);
  return texto;
}

bool TextoEnBlanco(const char* texto) { return texto == nullptr || perfiles::EnBlanco(texto); }

int ValidaFecha(char* texto, int) {
  if (TextoEnBlanco(texto)) return 0;
  // The NUL of a short text is not a digit, so the loop stops there and Dos below reads only
  // checked digits.
  for (int i = 0; i < 8; ++i)
    if (!Digito(texto[i])) return 0;
  static const int kDias[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int dia = Dos(texto), mes = Dos(texto + 2), anio = Dos(texto + 4) * 100 + Dos(texto + 6);
  if (mes < 1 || mes > 12) return 0;
  // Gregorian leap years: every fourth year, a century only every 400 years.
  const bool bisiesto = anio % 4 == 0 && (anio % 100 != 0 || anio % 400 == 0);
  // 29022000 has a maximum of 29 and is accepted; 29021900 has 28 and is refused.
  const int max = mes == 2 && bisiesto ? 29 : kDias[mes - 1];
  return dia >= 1 && dia <= max ? 1 : 0;
}

int ValidaHora(char* texto, int) {
  if (TextoEnBlanco(texto)) return 0;
  for (int i = 0; i < 6; ++i)
    if (!Digito(texto[i])) return 0;
  // 235959 is accepted and 240000 is refused; the digit loop has already turned away texts under
  // six characters.
  return Dos(texto) <= 23 && Dos(texto + 2) <= 59 && Dos(texto + 4) <= 59 ? 1 : 0;
}

int ValidaCodigoEntidad(char* texto, int) {
  if (TextoEnBlanco(texto)) return 0;
  // A code longer than its field is refused, never cut: its first nine
  // characters name another entity.
  std::string_view valor = texto;
  // Trims only a text over the limit, so that blanks around a full-length code do not get it
  // refused; a shorter one goes to format_code with its blanks.
  if (valor.size() > kLimiteCodigoEntidad) valor = perfiles::SinBlancos(valor);
  if (valor.size() > kLimiteCodigoEntidad) return 0;
  // Eight characters with no letter at either end: the second to eighth
  // positions hold seven, and the normal form drops the first one; one
  // other than '0' would name another entity. Refused, never cut.
  if (valor.size() == 8 && !EsLetra(valor.front()) && !EsLetra(valor.back()) && valor.front() != '0') {
    error_cb("Codigo de entidad %.8s: de la posicion 2 a la 8 caben 7 cifras; escriba los 9 caracteres",
             std::string(valor).c_str());
    return 0;
  }
  char codigo[10];
  // The normal form is built in a local copy of ten bytes and then written back, so `texto` must
  // have room for ten. The write comes before the last checks: a code they refuse is left in its
  // normalised form.
  perfiles::PonCampo(codigo, sizeof codigo, valor);
  format_code(codigo);
  memcpy(texto, codigo, strlen(codigo) + 1);
  if (strlen(codigo) != 9 || !Alnum(codigo[0]) || !Alnum(codigo[8])) return 0;
  for (int i = 1; i < 8; ++i)
    if (!Digito(codigo[i])) return 0;
  return 1;
}

int ValidaTexto(char* texto, int) { return TextoEnBlanco(texto) ? 0 : 1; }

int ValidaAlfabeto(char* texto, int check) {
  if (!check) return 1;
  return texto != nullptr && (texto[0] == 'A' || texto[0] == 'E') ? 1 : 0;
}

int ValidaSiNo(char* texto, int) { return texto != nullptr && (texto[0] == 'S' || texto[0] == 'N') ? 1 : 0; }

int ValidaNumero(char* texto, int check) {
  if (texto == nullptr) return 0;
  // With the flag " 7" becomes "07" in the caller's field, and a field of three blanks becomes
  // "000" and is accepted; without the flag both are refused.
  if (check)
    for (char* p = texto; *p != '\0'; ++p)
      if (*p == ' ') *p = '0';
  if (*texto == '\0') return 0;
  for (const char* p = texto; *p != '\0'; ++p)
    if (!Digito(*p)) return 0;
  return 1;
}
