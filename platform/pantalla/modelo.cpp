#include "platform/pantalla/modelo.h"

#include <langinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>

#include "common/misc/ascii.h"
#include "common/misc/hex.h"
#include "common/misc/texto_tecleado.h"

namespace pantalla {

// ---------------------------------------------------------------- fields

int Campo::Posiciones() const {
  return static_cast<int>(std::count(mascara.begin(), mascara.end(), '_'));
}

int Campo::Capacidad() const { return maximo > Posiciones() ? maximo : Posiciones(); }

std::string Campo::Texto() const {
  int n = Capacidad();
  std::string s(n, ' ');
  if (buffer) {
    for (int i = 0; i < n && buffer[i] != '\0'; ++i) s[i] = buffer[i];
  }
  return s;
}

void Campo::PonTexto(const std::string& s) {
  if (!buffer) return;
  int n = Capacidad();
  int largo = std::min<int>(static_cast<int>(s.size()), n);
  while (largo > 0 && s[largo - 1] == ' ') --largo;
  for (int i = 0; i <= n; ++i) buffer[i] = i < largo ? s[i] : '\0';
}

std::string Campo::Visible(int desde) const {
  std::string texto = Texto();
  std::string v = mascara;
  int pos = desde;
  for (char& c : v) {
    if (c != '_') continue;
    c = (activo && pos < static_cast<int>(texto.size())) ? texto[pos] : ' ';
    ++pos;
  }
  if (!activo) std::fill(v.begin(), v.end(), ' ');
  return v;
}

int Campo::ColumnaDe(int pos, int desde) const {
  int n = pos - desde;
  for (int i = 0; i < Ancho(); ++i) {
    if (mascara[i] != '_') continue;
    if (n-- == 0) return i;
  }
  return Ancho() > 0 ? Ancho() - 1 : 0;
}

bool Campo::Admite(int& c) const {
  // Bytes 0x80 to 0x9F come only inside a UTF-8 sequence typed under "C"
  // or "POSIX", taken as given (LectorTeclas): a lone one is refused there.
  if (c < 0x20 || c > 0xFF || c == 0x7F) return false;
  if (c == ' ') return true;
  unsigned char u = static_cast<unsigned char>(c);
  switch (tipo) {
    case 'A':
      return AsciiEsAlfanumerico(u) || std::strchr("*?-._", c) != nullptr;
    case 'I': {
      // Latin-1's letters are 0xC0 to 0xFF but for the signs x and /; under
      // "C" a letter typed in UTF-8 comes as its bytes, taken as given.
      if (AsciiEsAlfanumerico(u) || std::strchr("*?-._", c) != nullptr) return true;
      if (u >= 0xC0) return u != 0xD7 && u != 0xF7;
      const char* juego = nl_langinfo(CODESET);
      return u >= 0x80 && JuegoSoloAscii(juego != nullptr ? juego : "");
    }
    case 'Z':
    case 'N':
    case 'D':
    case 'L':
      return AsciiEsDigito(u);
    case 'P':
      c = static_cast<unsigned char>(AsciiMayuscula(static_cast<char>(u)));
      return c == 'S' || c == 'N';
    default:
      return true;
  }
}

// ---------------------------------------------------------------- grid

Campo Rejilla::CampoDe(int fila_datos, int columna) const {
  const ColumnaRejilla& c = columnas[columna];
  Campo f;
  f.fila = fila + (fila_datos - primera);
  f.columna = c.columna;
  f.buffer = celda ? celda(fila_datos, columna) : nullptr;
  f.mascara = c.mascara;
  f.tipo = c.tipo;
  f.valida = c.valida;
  f.ayuda = c.ayuda;
  f.defecto = c.defecto;
  f.maximo = c.maximo;
  return f;
}

bool Rejilla::FilaEnBlanco(int fila_datos) const {
  for (size_t c = 0; c < columnas.size(); ++c) {
    std::string t = CampoDe(fila_datos, static_cast<int>(c)).Texto();
    if (t.find_first_not_of(' ') != std::string::npos) return false;
  }
  return true;
}

// ---------------------------------------------------------------- message line

namespace {
std::string g_mensaje;
const Ayuda* g_ayuda_rechazos = nullptr;
}  // namespace
void PonMensaje(const std::string& texto) { g_mensaje = texto; }
const std::string& Mensaje() { return g_mensaje; }
void BorraMensaje() { g_mensaje.clear(); }

void AyudaDeRechazos(const Ayuda* ayuda) { g_ayuda_rechazos = ayuda; }

namespace {

const std::string kPuntos = "...";

// AjustaMensaje's rule on the paths alone: the text with its paths cut so
// that it fits `ancho` when they can give up that much; else longer, every
// word that is no path whole.
std::string AcortaRutas(const std::string& texto, size_t ancho) {
  if (texto.size() <= ancho) return texto;
  const std::string& puntos = kPuntos;
  // The paths (words holding a '/') lose their middle, the longest first:
  // each keeps its first directory and its last component, where a message
  // names the file or the directory at fault, and the words around them.
  struct Ruta {
    size_t inicio, largo;
    std::string nueva;
    size_t cabeza = 0;
  };
  std::vector<Ruta> rutas;
  for (size_t i = 0; i < texto.size();) {
    size_t f = texto.find(' ', i);
    if (f == std::string::npos) f = texto.size();
    if (texto.substr(i, f - i).find('/') != std::string::npos)
      rutas.push_back({i, f - i, texto.substr(i, f - i)});
    i = f + 1;
  }
  // The path cut to `objetivo` bytes: its head, "...", its end.
  auto corta = [&](Ruta& r, size_t objetivo) {
    const std::string w = texto.substr(r.inicio, r.largo);
    r.nueva = w.substr(0, r.cabeza) + puntos + w.substr(w.size() - (objetivo - r.cabeza - puntos.size()));
  };
  std::vector<Ruta*> por_largo;
  for (Ruta& r : rutas) por_largo.push_back(&r);
  std::stable_sort(por_largo.begin(), por_largo.end(), [](const Ruta* a, const Ruta* b) { return a->largo > b->largo; });
  size_t sobra = texto.size() - ancho;
  for (Ruta* r : por_largo) {
    const std::string& w = r->nueva;
    const size_t segunda = w.find('/', w.find('/') + 1);
    r->cabeza = std::min<size_t>(segunda == std::string::npos ? w.find('/') + 1 : segunda + 1, 16);
    if (sobra == 0) continue;
    const size_t ultima = w.size() > 1 ? w.rfind('/', w.size() - 2) : std::string::npos;
    // The last component whole, unless it is long itself.
    const size_t cola_minima = ultima == std::string::npos ? 0 : std::min<size_t>(w.size() - ultima, 40);
    const size_t minimo = r->cabeza + puntos.size() + cola_minima;
    if (w.size() <= minimo) continue;
    const size_t objetivo = std::max(minimo, w.size() > sobra ? w.size() - sobra : 0);
    sobra -= w.size() - objetivo;
    corta(*r, objetivo);
  }
  // Still too long: the paths after the first (where a message says the
  // file it names was looked for) give up more, the last first, down to
  // their head and a short end, then to a short end alone, before the
  // first loses its file name.
  constexpr size_t kColaCorta = 8;
  for (size_t k = rutas.size(); sobra > 0 && k-- > 1;) {
    Ruta& r = rutas[k];
    const size_t largo = r.nueva.size();
    const size_t objetivo = std::max(puntos.size() + kColaCorta, largo > sobra ? largo - sobra : 0);
    if (objetivo >= largo) continue;
    sobra -= largo - objetivo;
    if (objetivo >= r.cabeza + puntos.size() + kColaCorta) {
      corta(r, objetivo);
    } else {
      const std::string w = texto.substr(r.inicio, r.largo);
      r.nueva = puntos + w.substr(w.size() - (objetivo - puntos.size()));
    }
  }
  std::string t;
  size_t desde = 0;
  for (const Ruta& r : rutas) {
    t += texto.substr(desde, r.inicio - desde) + r.nueva;
    desde = r.inicio + r.largo;
  }
  t += texto.substr(desde);
  return t;
}

// The message line's wrap: the first row up to the last blank that lets it
// fit, the rest (from its first non-blank) in `*resto`.
std::string PrimeraFila(const std::string& texto, size_t ancho, std::string* resto) {
  size_t corte = texto.rfind(' ', ancho);
  if (corte == std::string::npos || corte == 0) corte = ancho;
  const size_t sigue = texto.find_first_not_of(' ', corte);
  *resto = sigue == std::string::npos ? std::string() : texto.substr(sigue);
  return texto.substr(0, corte);
}

}  // namespace

std::string AjustaMensaje(const std::string& texto, size_t ancho) {
  const std::string t = AcortaRutas(texto, ancho);
  if (t.size() <= ancho) return t;
  const std::string& puntos = kPuntos;
  // Still too long: its middle goes, its start and its end stay.
  const size_t inicio = (ancho - std::min(ancho, puntos.size())) / 2;
  const size_t fin = ancho - std::min(ancho, puntos.size()) - inicio;
  return t.substr(0, inicio) + puntos.substr(0, std::min(ancho, puntos.size())) + t.substr(t.size() - fin);
}

std::vector<std::string> LineasMensaje(const std::string& texto, size_t ancho) {
  if (texto.size() <= ancho) return {texto};
  std::string resto;
  const std::string primera = PrimeraFila(texto, ancho, &resto);
  if (resto.empty()) return {primera};
  if (resto.size() <= ancho) return {primera, resto};
  // Too long for the two rows: the paths of the whole message give up
  // their middle, as little as lets the rest fit the second row, so every
  // other word stays whole wherever it falls (the advice at a refusal's
  // end too).
  for (size_t total = texto.size() - 1; total > ancho; --total) {
    const std::string t = AcortaRutas(texto, total);
    if (t.size() > total) break;  // the paths at their shortest
    std::string r;
    const std::string p = PrimeraFila(t, ancho, &r);
    if (r.size() <= ancho) return r.empty() ? std::vector<std::string>{p} : std::vector<std::string>{p, r};
  }
  return {primera, AjustaMensaje(resto, ancho)};
}

std::string RazonRechazo(const Campo& campo) {
  std::string r = "Valor no valido";
  if (g_ayuda_rechazos == nullptr || campo.ayuda.empty()) return r;
  std::string texto;
  for (std::string l : g_ayuda_rechazos->Texto(campo.ayuda)) {
    const size_t a = l.find_first_not_of(' ');
    if (a == std::string::npos) continue;
    l.erase(0, a);
    l.erase(l.find_last_not_of(' ') + 1);
    texto += (texto.empty() ? "" : " ") + l;
  }
  if (texto.empty()) return r;
  // Shown whole on the message line's two rows, or its first sentences
  // that are, and F1 for the rest: never cut inside what it advises.
  auto cabe = [](const std::string& t) {
    const std::vector<std::string> filas = LineasMensaje(t, kColumnasMensaje);
    return filas.size() == 1 || filas[0].size() + 1 + filas[1].size() >= t.size();
  };
  if (cabe(r + ". " + texto)) return r + ". " + texto;
  const std::string f1 = " (F1: ayuda)";
  std::string hecho;
  for (size_t desde = 0; desde < texto.size();) {
    size_t fin = texto.find(". ", desde);
    fin = fin == std::string::npos ? texto.size() : fin + 1;
    const std::string mas = hecho + (hecho.empty() ? "" : " ") + texto.substr(desde, fin - desde);
    if (!cabe(r + ". " + mas + f1)) break;
    hecho = mas;
    desde = texto.find_first_not_of(' ', fin);
    if (desde == std::string::npos) break;
  }
  return (hecho.empty() ? r : r + ". " + hecho) + f1;
}

// ---------------------------------------------------------------- entry

bool Formulario::Entrable(int i) const {
  const Campo& c = campos[i];
  return c.entrada && c.activo && c.buffer && c.Posiciones() > 0;
}

int Formulario::Siguiente(int i) const {
  for (int j = i + 1; j < static_cast<int>(campos.size()); ++j)
    if (Entrable(j)) return j;
  return -1;
}

int Formulario::Anterior(int i) const {
  for (int j = i - 1; j >= 0; --j)
    if (Entrable(j)) return j;
  return -1;
}

bool Formulario::GridUsable() const {
  return rejilla && rejilla->celda && !rejilla->columnas.empty() && rejilla->total > 0;
}

void Formulario::Situa() {
  cursor_ = 0;
  desde_ = 0;
  lleno_ = false;
}

void Formulario::Empieza() {
  en_rejilla_ = false;
  actual_ = -1;
  peticion_ = Peticion::NINGUNA;
  Situa();
  // The grid comes first when no field stands before it.
  int primero = Siguiente(-1);
  if (GridUsable() && (primero < 0 || primero > tras_campo)) {
    if (rejilla) rejilla->primera = 0;
    EntraRejilla(0);
    return;
  }
  actual_ = primero;
}

void Formulario::EntraRejilla(int fila) {
  en_rejilla_ = true;
  fila_r_ = std::clamp(fila, 0, rejilla->total - 1);
  col_r_ = 0;
  if (fila_r_ < rejilla->primera) rejilla->primera = fila_r_;
  if (fila_r_ >= rejilla->primera + rejilla->visibles) rejilla->primera = fila_r_ - rejilla->visibles + 1;
  Situa();
}

const Campo* Formulario::Actual() const {
  if (en_rejilla_) {
    celda_ = rejilla->CampoDe(fila_r_, col_r_);
    return &celda_;
  }
  if (actual_ < 0 || actual_ >= static_cast<int>(campos.size())) return nullptr;
  return &campos[actual_];
}

Campo* Formulario::ActualMutable() { return const_cast<Campo*>(Actual()); }

std::string Formulario::TemaAyuda() const {
  const Campo* c = Actual();
  if (c && c->ayuda.find_first_not_of(' ') != std::string::npos) return c->ayuda;
  return ayuda;
}

void Formulario::AjustaDesde() {
  const Campo* c = Actual();
  if (!c) return;
  int vis = c->Posiciones();
  if (cursor_ < desde_) desde_ = cursor_;
  if (cursor_ >= desde_ + vis) desde_ = cursor_ - vis + 1;
  if (desde_ < 0) desde_ = 0;
}

// Normalises and checks the field being left: the type's fill, then its
// validator. A refusal leaves everything where it is.
bool Formulario::Sale() {
  Campo* c = ActualMutable();
  if (!c || !c->buffer) return true;
  c->PonTexto(c->Texto());  // blank-padded and terminated
  if (c->tipo == 'Z') {
    std::string t = c->Texto();
    size_t a = t.find_first_not_of(' ');
    if (a != std::string::npos) {
      size_t b = t.find_last_not_of(' ');
      std::string d = t.substr(a, b - a + 1);
      if (d.find(' ') == std::string::npos) c->PonTexto(std::string(t.size() - d.size(), '0') + d);
    }
  }
  if (c->valida && c->valida(c->buffer, 1) == 0) {
    // A check that refuses without a word gets the field's help as reason.
    if (Mensaje().empty()) PonMensaje(RazonRechazo(*c));
    return false;
  }
  if (tras_aceptar) tras_aceptar();
  return true;
}

// Every field as the entry meets them (the grid after the field it
// follows), each checked as when it is left; a field switched on or off by
// an earlier one's check counts as it stands when reached.
bool Formulario::Completo() {
  auto rejilla_bien = [&]() {
    if (!GridUsable()) return true;
    for (int r = 0; r < rejilla->total; ++r) {
      if (rejilla->FilaEnBlanco(r)) continue;
      for (int k = 0; k < static_cast<int>(rejilla->columnas.size()); ++k) {
        EntraRejilla(r);
        col_r_ = k;
        if (!Sale()) return false;
      }
    }
    return true;
  };
  if (tras_campo < 0 && !rejilla_bien()) return false;
  for (int i = 0; i < static_cast<int>(campos.size()); ++i) {
    if (Entrable(i)) {
      en_rejilla_ = false;
      actual_ = i;
      Situa();
      if (!Sale()) return false;
    }
    if (i == tras_campo && !rejilla_bien()) return false;
  }
  return true;
}

int Formulario::Avanza() {
  if (en_rejilla_) {
    int ncol = static_cast<int>(rejilla->columnas.size());
    // Enter on the first cell of a blank row leaves the grid forward.
    bool sale = (col_r_ == 0 && rejilla->FilaEnBlanco(fila_r_));
    if (!sale) {
      if (col_r_ + 1 < ncol) {
        ++col_r_;
        Situa();
        return 0;
      }
      if (fila_r_ + 1 < rejilla->total) {
        EntraRejilla(fila_r_ + 1);
        return 0;
      }
    }
    en_rejilla_ = false;
    int s = Siguiente(tras_campo);
    if (s < 0) return ENTER;
    actual_ = s;
    Situa();
    return 0;
  }
  int s = Siguiente(actual_);
  if (GridUsable() && actual_ <= tras_campo && (s < 0 || s > tras_campo)) {
    EntraRejilla(rejilla->primera);
    return 0;
  }
  if (s < 0) return ENTER;
  actual_ = s;
  Situa();
  return 0;
}

void Formulario::Retrocede() {
  if (en_rejilla_) {
    if (col_r_ > 0) {
      --col_r_;
      Situa();
      return;
    }
    if (fila_r_ > 0) {
      EntraRejilla(fila_r_ - 1);
      return;
    }
    int a = Anterior(tras_campo + 1);
    if (a >= 0) {
      en_rejilla_ = false;
      actual_ = a;
      Situa();
    }
    return;
  }
  int a = Anterior(actual_);
  if (GridUsable() && actual_ > tras_campo && (a < 0 || a <= tras_campo)) {
    EntraRejilla(rejilla->primera + rejilla->visibles - 1);
    return;
  }
  if (a >= 0) {
    actual_ = a;
    Situa();
  }
}

int Formulario::Tecla(int tecla) {
  BorraMensaje();
  Campo* c = ActualMutable();
  if (tecla == ESC) return ESC;
  if (tecla == F6) {
    peticion_ = Peticion::SHELL;
    return 0;
  }
  // '?' is text where the field takes it (free text, and the name fields
  // where it is a filter sign); elsewhere, and in one-position letter
  // fields (hot keys), it asks for help like F1.
  bool interroga_es_texto = c && (c->tipo == ' ' || ((c->tipo == 'A' || c->tipo == 'I') && c->Capacidad() > 1));
  if (tecla == F1 || (tecla == '?' && !interroga_es_texto)) {
    peticion_ = Peticion::AYUDA;
    return 0;
  }
  if (tecla == F4) {
    for (Campo& f : campos)
      if (f.activo && f.defecto && f.buffer) f.defecto(f.buffer);
    if (GridUsable())
      for (int r = 0; r < rejilla->total; ++r)
        for (size_t k = 0; k < rejilla->columnas.size(); ++k)
          if (rejilla->columnas[k].defecto) {
            Campo g = rejilla->CampoDe(r, static_cast<int>(k));
            if (g.buffer) g.defecto(g.buffer);
          }
    Situa();
    return 0;
  }
  if (!c) return (tecla == ENTER || tecla == F3) ? tecla : 0;
  int cap = c->Capacidad();
  // Past the last position only a delete or a move does anything.
  const bool lleno = lleno_;
  lleno_ = false;
  switch (tecla) {
    case F2:
      if (c->defecto) c->defecto(c->buffer);
      Situa();
      return 0;
    case F3:
      return Sale() && Completo() ? F3 : 0;
    case ENTER:
    case TAB:
    case ABAJO:
      if (en_rejilla_ && tecla == ABAJO) {
        if (!Sale()) return 0;
        int col = col_r_;
        if (fila_r_ + 1 < rejilla->total) EntraRejilla(fila_r_ + 1);
        col_r_ = col;
        return 0;
      }
      if (!Sale()) return 0;
      if (Avanza() == 0) return 0;
      return Completo() ? ENTER : 0;
    case ARRIBA:
    case TAB_ATRAS:
      if (en_rejilla_ && tecla == ARRIBA && fila_r_ > 0) {
        int col = col_r_;
        EntraRejilla(fila_r_ - 1);
        col_r_ = col;
        return 0;
      }
      if (en_rejilla_ && tecla == ARRIBA) col_r_ = 0;
      Retrocede();
      return 0;
    case PAG_ABAJO:
    case PAG_ARRIBA:
      if (en_rejilla_) {
        int paso = tecla == PAG_ABAJO ? rejilla->visibles : -rejilla->visibles;
        int maxp = std::max(0, rejilla->total - rejilla->visibles);
        rejilla->primera = std::clamp(rejilla->primera + paso, 0, maxp);
        fila_r_ = std::clamp(fila_r_ + paso, 0, rejilla->total - 1);
        EntraRejilla(fila_r_);
      }
      return 0;
    case IZQUIERDA:
      if (cursor_ > 0 && !lleno) --cursor_;
      break;
    case DERECHA:
      if (cursor_ + 1 < cap)
        ++cursor_;
      else
        lleno_ = lleno;
      break;
    case INICIO:
      cursor_ = 0;
      break;
    case FIN: {
      std::string t = c->Texto();
      size_t u = t.find_last_not_of(' ');
      cursor_ = u == std::string::npos ? 0 : std::min<int>(static_cast<int>(u) + 1, cap - 1);
      lleno_ = u != std::string::npos && static_cast<int>(u) + 1 >= cap;
      break;
    }
    case BORRAR_ATRAS:
      if (lleno || cursor_ > 0) {
        if (!lleno) --cursor_;
        std::string t = c->Texto();
        t.erase(cursor_, 1);
        c->PonTexto(t);
      }
      break;
    case SUPRIMIR: {
      lleno_ = lleno;
      std::string t = c->Texto();
      t.erase(cursor_, 1);
      c->PonTexto(t);
      break;
    }
    default: {
      int k = tecla;
      if (lleno) {
        // A full field takes no more: the last letter typed stays.
        lleno_ = true;
        return 0;
      }
      if (!c->Admite(k)) {
        // A letter the field's rules do not take is said, not dropped unseen.
        if (ALatin1(static_cast<wchar_t>(tecla)) >= 0)
          PonMensaje(std::string("Caracter no admitido en este campo: ") + static_cast<char>(tecla));
        return 0;
      }
      std::string t = c->Texto();
      // Typing from the first position is a new value, not an edit.
      if (cursor_ == 0) t.assign(t.size(), ' ');
      t[cursor_] = static_cast<char>(k);
      c->PonTexto(t);
      if (cursor_ + 1 < cap)
        ++cursor_;
      else
        lleno_ = true;
      break;
    }
  }
  AjustaDesde();
  return 0;
}

// ---------------------------------------------------------------- list

void Lista::Ajusta() {
  int n = static_cast<int>(filas.size());
  if (n == 0) {
    actual = primera = 0;
    return;
  }
  actual = std::clamp(actual, 0, n - 1);
  if (actual < primera) primera = actual;
  if (actual >= primera + alto) primera = actual - alto + 1;
  primera = std::clamp(primera, 0, std::max(0, n - alto));
}

int Lista::Tecla(int tecla) {
  switch (tecla) {
    case ESC:
      return -1;
    case ENTER:
      if (filas.empty()) return SIGUE;
      if (accion && accion(actual) != 0) return SIGUE;
      return actual;
    case ABAJO:
      ++actual;
      break;
    case ARRIBA:
      --actual;
      break;
    case PAG_ABAJO:
    case CTRL_D:
      actual += alto;
      primera += alto;
      break;
    case PAG_ARRIBA:
    case CTRL_U:
      actual -= alto;
      primera -= alto;
      break;
    case INICIO:
      actual = 0;
      break;
    case FIN:
      actual = static_cast<int>(filas.size()) - 1;
      break;
    default:
      break;
  }
  Ajusta();
  return SIGUE;
}

// ---------------------------------------------------------------- viewer

int Visor::Ultima() const { return std::max(0, static_cast<int>(lineas.size()) - alto); }

int Visor::Tecla(int tecla) {
  switch (tecla) {
    case ESC:
    case ENTER:
      return tecla;
    case ABAJO:
      ++primera;
      break;
    case ARRIBA:
      --primera;
      break;
    case PAG_ABAJO:
    case CTRL_D:
      primera += alto;
      break;
    case PAG_ARRIBA:
    case CTRL_U:
      primera -= alto;
      break;
    case INICIO:
      primera = 0;
      break;
    case FIN:
      primera = Ultima();
      break;
    default:
      break;
  }
  primera = std::clamp(primera, 0, Ultima());
  return 0;
}

// ---------------------------------------------------------------- help

void Ayuda::CargaTexto(const std::string& texto) {
  temas_.clear();
  size_t i = 0;
  bool en_tema = false;
  while (i <= texto.size()) {
    size_t f = texto.find('\n', i);
    if (f == std::string::npos) f = texto.size();
    std::string l = texto.substr(i, f - i);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty() && l[0] == '@') {
      std::string t = l.substr(1);
      size_t u = t.find_last_not_of(' ');
      t = u == std::string::npos ? "" : t.substr(0, u + 1);
      temas_.push_back({t, {}});
      en_tema = true;
    } else if (en_tema) {
      temas_.back().second.push_back(l);
    }
    if (f == texto.size()) break;
    i = f + 1;
  }
  // Trailing empty lines of each topic are not part of it.
  for (auto& t : temas_)
    while (!t.second.empty() && t.second.back().find_first_not_of(' ') == std::string::npos) t.second.pop_back();
}

bool Ayuda::Carga(const std::string& fichero) {
  std::ifstream f(fichero, std::ios::binary);
  if (!f) {
    temas_.clear();
    return false;
  }
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  CargaTexto(s);
  return true;
}

std::vector<std::string> Ayuda::Texto(const std::string& tema) const {
  std::string t = tema;
  size_t u = t.find_last_not_of(' ');
  t = u == std::string::npos ? "" : t.substr(0, u + 1);
  for (const auto& x : temas_)
    if (x.first == t) return x.second;
  return {};
}

// ---------------------------------------------------------------- characters

wchar_t DeLatin1(unsigned char c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return L' ';
  return static_cast<wchar_t>(c);
}

int ALatin1(wchar_t w) { return w < 0 ? -1 : Latin1DeCaracter(static_cast<uint32_t>(w)); }

// ---------------------------------------------------------------- typed bytes

namespace {
// Continuation bytes a UTF-8 lead byte announces (0 for any other byte).
size_t Continuaciones(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF4) return 3;
  return 0;
}
}  // namespace

void LectorTeclas::Pon(int tecla) {
  Resultado r;
  r.tecla = tecla;
  cola_.push_back(r);
}

void LectorTeclas::Rechaza(const std::string& bytes) {
  Resultado r;
  r.rechazo = "Caracter no admitido: " + HexEspaciado(bytes) + " no es texto en el juego de caracteres (LANG)";
  cola_.push_back(r);
}

void LectorTeclas::Byte(unsigned char b) {
  if (!pendiente_.empty()) {
    if (b >= 0x80 && b <= 0xBF) {
      pendiente_.push_back(static_cast<char>(b));
      if (--faltan_ == 0) Decodifica();
      return;
    }
    // The character ended early: it is read as it stands, this byte anew.
    Decodifica();
  }
  if (b < 0x80) {
    // ASCII reads the same in every character set the menus run under.
    if (b == '\r' || b == '\n') return Pon(ENTER);
    if (b == 127 || b == 8) return Pon(BORRAR_ATRAS);
    if (b == ESC || b == TAB || b == CTRL_D || b == CTRL_U) return Pon(b);
    if (b >= 0x20) Pon(b);
    return;
  }
  pendiente_.push_back(static_cast<char>(b));
  // A one-byte character set reads the byte alone; a byte it cannot read
  // (or a UTF-8 locale's lead byte) waits for the bytes that follow it.
  const bool sola = MB_CUR_MAX == 1 && std::btowc(b) != WEOF;
  faltan_ = sola ? 0 : Continuaciones(b);
  if (faltan_ == 0) Decodifica();
}

void LectorTeclas::Especial(int tecla) {
  Fin();
  Pon(tecla);
}

void LectorTeclas::Fin() {
  if (!pendiente_.empty()) Decodifica();
}

// The pending bytes as characters of the locale: one UTF-8 character, or
// under a one-byte character set as many characters as bytes. Whatever
// cannot be read from some byte on is refused as one.
void LectorTeclas::Decodifica() {
  const std::string bytes = pendiente_;
  pendiente_.clear();
  faltan_ = 0;
  const char* juego = nl_langinfo(CODESET);
  if (JuegoSoloAscii(juego != nullptr ? juego : "")) return ComoVienen(bytes);
  std::mbstate_t estado{};
  size_t i = 0;
  while (i < bytes.size()) {
    wchar_t w = 0;
    size_t n = std::mbrtowc(&w, bytes.data() + i, bytes.size() - i, &estado);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      Rechaza(bytes.substr(i));
      return;
    }
    if (n == 0) n = 1;
    i += n;
    const int latin1 = ALatin1(w);
    if (latin1 >= 0) {
      Pon(latin1);
      continue;
    }
    // A control (a C1 one as U+0085) is refused by its name, as the
    // commands refuse it; another character for want of a Latin-1 byte.
    Resultado r;
    if (w >= 0x80 && w <= 0x9F) {
      r.rechazo = "Caracter no admitido: caracter de control " + NombreControl(static_cast<unsigned char>(w));
    } else {
      char t[16];
      std::snprintf(t, sizeof t, "U+%04X", static_cast<unsigned>(w));
      r.rechazo = std::iswcntrl(static_cast<wint_t>(w))
                      ? std::string("Caracter no admitido: caracter de control ") + t
                      : std::string("Caracter no admitido: ") + t + " no se puede guardar (solo Latin-1)";
    }
    cola_.push_back(r);
  }
}

// Under "C" and "POSIX" the bytes are taken as given, as the commands take
// them (TextoTecleado): a control character is refused, named, and the
// bytes around it come through.
void LectorTeclas::ComoVienen(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t i = PrimerControl(bytes);
    for (size_t k = 0; k < std::min(i, bytes.size()); ++k) Pon(static_cast<unsigned char>(bytes[k]));
    if (i == std::string_view::npos) return;
    Resultado r;
    r.rechazo = "Caracter no admitido: caracter de control " + NombreControlEn(bytes, i);
    cola_.push_back(r);
    // A C1 control in UTF-8 is its two bytes.
    bytes.remove_prefix(i + (static_cast<unsigned char>(bytes[i]) == 0xC2 ? 2 : 1));
  }
}

bool LectorTeclas::Siguiente(Resultado* r) {
  if (cola_.empty()) return false;
  *r = cola_.front();
  cola_.erase(cola_.begin());
  return true;
}

std::vector<std::pair<std::string, bool>> TrozosPie(const std::string& linea) {
  std::vector<std::pair<std::string, bool>> r;
  std::string actual;
  bool resaltado = false;
  for (char c : linea) {
    if (c == '~') {
      if (!actual.empty()) r.push_back({actual, resaltado});
      actual.clear();
      resaltado = !resaltado;
    } else {
      actual += c;
    }
  }
  if (!actual.empty()) r.push_back({actual, resaltado});
  return r;
}

}  // namespace pantalla
