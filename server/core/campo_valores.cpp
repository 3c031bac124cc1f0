/*
 * Keeps one named field with an ordered list of values and converts it to and from a line such as
 * N=a,"b,c", or to XML elements. Writing and reading depend on each other: Texto quotes what
 * Analizar would otherwise split, trim or take for an opening quote, and both use the same test
 * for blanks. A change to the quoting rules on one side therefore needs the matching change on the
 * other. The editing methods return 1 when done and 0 when no value fits the request.
 */
#include "server/core/campo_valores.h"

#include <algorithm>

namespace qvn::srv {

namespace {

// The signed cast makes bytes from 0x80 up negative, so they count as blank like the space and
// control codes: 0xC3 becomes -61.
bool EsBlanco(char c) { return static_cast<signed char>(c) <= 32; }

}  // namespace

CampoValores::CampoValores(const std::string& nombre) : nombre_(nombre) {}

CampoValores::CampoValores(const std::string& nombre, const std::string& valor) : nombre_(nombre), valores_{valor} {}

CampoValores::CampoValores(const std::string& nombre, const std::vector<std::string>& valores)
    : nombre_(nombre), valores_(valores) {}

int CampoValores::SetNombre(const std::string& nombre) {
  nombre_ = nombre;
  return 1;
}

// Index -1 asks for the sole value. With none or several the answer is an empty string, which
// looks the same as a stored empty value.
std::string CampoValores::GetValor(int indice) const {
  if (indice == -1) return valores_.size() == 1 ? valores_[0] : std::string();
  if (indice < 0 || static_cast<std::size_t>(indice) >= valores_.size()) return std::string();
  return valores_[indice];
}

// Index -1 creates the first value or replaces the sole one, and is refused when several exist.
// Other indices only replace: with two values, index 2 returns 0.
int CampoValores::SetValor(const std::string& valor, int indice) {
  if (indice == -1) {
    if (valores_.empty()) {
      valores_.push_back(valor);
      return 1;
    }
    if (valores_.size() == 1) {
      valores_[0] = valor;
      return 1;
    }
    return 0;
  }
  if (indice < 0 || static_cast<std::size_t>(indice) >= valores_.size()) return 0;
  valores_[indice] = valor;
  return 1;
}

int CampoValores::AgregarValor(const std::string& valor) {
  valores_.push_back(valor);
  return 1;
}

int CampoValores::SetValores(const std::vector<std::string>& valores) {
  valores_ = valores;
  return 1;
}

// Removes the first match only: deleting A from A, B, A leaves B, A, and later values move down
// one index.
int CampoValores::BorrarValor(const std::string& valor) {
  auto it = std::find(valores_.begin(), valores_.end(), valor);
  if (it == valores_.end()) return 0;
  valores_.erase(it);
  return 1;
}

void CampoValores::Limpiar() {
  nombre_.clear();
  valores_.clear();
}

std::string CampoValores::EscapaXml(const std::string& texto) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default: r += c;
    }
  }
  return r;
}

// Writes one element per value, so a field without values gives an empty string. The name is not
// escaped and must already be a valid tag.
std::string CampoValores::ElementoXml(const std::string& prefijo) const {
  const std::string etiqueta = prefijo.empty() ? nombre_ : prefijo + ":" + nombre_;
  std::string r;
  for (const std::string& v : valores_) r += "<" + etiqueta + ">" + EscapaXml(v) + "</" + etiqueta + ">";
  return r;
}

std::string CampoValores::Entrecomillar(const std::string& texto) {
  if (texto.empty()) return texto;
  bool comillas = EsBlanco(texto.front()) || EsBlanco(texto.back());
  std::string escapado;
  escapado.reserve(texto.size() + 2);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    switch (c) {
      case '\\': escapado += "\\\\"; break;
      case '"':
        escapado += "\\\"";
        // A quote forces quoting only in first place, because Analizar treats one inside a started
        // token as an ordinary character.
        if (i == 0) comillas = true;
        break;
      case '\n':
        escapado += "\\n";
        comillas = true;
        break;
      case '\r':
        escapado += "\\r";
        comillas = true;
        break;
      case ',':
      case '=':
        escapado += c;
        comillas = true;
        break;
      default: escapado += c;
    }
  }
  // Unquoted text goes out unescaped, since Analizar reads backslashes literally there: a\b stays
  // as it is, while a,b\c becomes "a,b\\c".
  return comillas ? "\"" + escapado + "\"" : texto;
}

std::string CampoValores::Recortar(const std::string& texto) {
  std::size_t i = 0, j = texto.size();
  while (i < j && EsBlanco(texto[i])) ++i;
  while (j > i && EsBlanco(texto[j - 1])) --j;
  return texto.substr(i, j - i);
}

std::string CampoValores::Texto() const {
  std::string r = Entrecomillar(nombre_);
  for (std::size_t i = 0; i < valores_.size(); ++i) {
    r += i == 0 ? '=' : ',';
    r += Entrecomillar(valores_[i]);
  }
  return r;
}

void CampoValores::Analizar(const std::string& texto) {
  Limpiar();
  if (texto.empty()) return;
  std::string token;
  bool en_comillas = false;
  bool entrecomillado = false;
  bool antes_igual = true;
  // Quoted tokens keep their outer blanks; unquoted ones are trimmed.
  auto cierra = [&]() { return entrecomillado ? token : Recortar(token); };
  auto reinicia = [&]() {
    token.clear();
    entrecomillado = false;
  };
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (en_comillas) {
      if (c == '\\') {
        // A backslash that ends the text has nothing to escape and is dropped.
        if (i + 1 < texto.size()) {
          const char s = texto[++i];
          token += s == 'n' ? '\n' : s == 'r' ? '\r' : s;
        }
      } else if (c == '"') {
        en_comillas = false;
        entrecomillado = true;
      } else {
        token += c;
      }
      continue;
    }
    if (c == '=') {
      nombre_ = cierra();
      antes_igual = false;
      reinicia();
    } else if (c == ',') {
      // Before the first equals sign a comma belongs to the name, so a,b alone is one name.
      if (antes_igual) {
        token += c;
      } else {
        valores_.push_back(cierra());
        reinicia();
      }
    } else if (c == '"') {
      if (token.empty()) {
        en_comillas = true;
      } else {
        token += c;
      }
    } else if (EsBlanco(c) && token.empty()) {
      // leading blank skipped
    } else if (entrecomillado) {
      // after a closing quote, bytes up to the next separator are dropped
    } else {
      token += c;
    }
  }
  // An empty last token adds nothing: N=a, gives one value, whereas N=,a gives an empty value and
  // then a.
  if (token.empty()) return;
  const std::string ultimo = cierra();
  // Without an equals sign the text is a bare name, as Texto writes a field that has no values.
  if (nombre_.empty()) {
    nombre_ = ultimo;
  } else {
    valores_.push_back(ultimo);
  }
}

}  // namespace qvn::srv
