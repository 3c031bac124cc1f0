#include "common/misc/ruta_normal.h"

#include "common/misc/lugar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool EsDePatron(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool TienePatron(const std::vector<std::string>& partes) {
  for (const std::string& p : partes)
    for (char c : p)
      if (EsDePatron(c)) return true;
  return false;
}

std::string Une(bool absoluta, const std::vector<std::string>& partes) {
  std::string r = absoluta ? "/" : "";
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i > 0) r += '/';
    r += partes[i];
  }
  return r;
}

// The components of `ruta` (an absolute path the system gave), each escaped
// as a pattern.
std::vector<std::string> PartesLiterales(const std::string& ruta) {
  std::vector<std::string> partes;
  size_t i = 0;
  while (i < ruta.size()) {
    size_t fin = ruta.find('/', i);
    if (fin == std::string::npos) fin = ruta.size();
    if (fin > i) {
      std::string p;
      for (size_t k = i; k < fin; ++k) {
        if (EsDePatron(ruta[k])) p += '\\';
        p += ruta[k];
      }
      partes.push_back(std::move(p));
    }
    i = fin + 1;
  }
  return partes;
}

// Resolves ".." after the components in `partes` (an absolute path with no
// pattern character), as the system does. False when it is kept as typed:
// the prefix is no directory, or is reached through a link another account
// owns or could replace (the load's rule, common/misc/lugar.h: the load
// judges such a name itself).
bool SubeUno(std::vector<std::string>* partes, bool resolver) {
  if (partes->empty()) return true;  // the root's parent is the root
  if (!resolver || partes->back() == ".." || TienePatron(*partes)) return false;
  const std::string prefijo = Une(true, *partes);
  struct stat st;
  if (lstat(prefijo.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) return false;
  Recorrido r;
  if (!RecorrerDirectorio(prefijo, &r)) return false;
  close(r.fd);
  if (S_ISDIR(st.st_mode)) {
    // A real directory: its parent is the path before it, whatever links
    // that path went through.
    partes->pop_back();
    return true;
  }
  // A link to a directory: the directory it names, written whole.
  *partes = PartesLiterales(r.real);
  if (!partes->empty()) partes->pop_back();
  return true;
}

// `lexico`: in a relative path a ".." also takes away the component before
// it (when that is no ".." and holds no pattern character).
std::string Normal(std::string_view ruta, bool resolver, bool lexico = false) {
  const bool absoluta = ruta[0] == '/';
  std::vector<std::string> partes;
  std::string_view ultima;
  size_t i = 0;
  while (i <= ruta.size()) {
    size_t fin = ruta.find('/', i);
    if (fin == std::string_view::npos) fin = ruta.size();
    const std::string_view p = ruta.substr(i, fin - i);
    ultima = p;
    i = fin + 1;
    if (p.empty() || p == ".") continue;
    if (p == ".." && (absoluta && SubeUno(&partes, resolver))) continue;
    if (p == ".." && !absoluta && lexico && !partes.empty() && partes.back() != ".." &&
        !TienePatron({partes.back()})) {
      partes.pop_back();
      continue;
    }
    partes.emplace_back(p);
  }
  std::string r = Une(absoluta, partes);
  if ((ultima.empty() || ultima == "." || ultima == "..") && !partes.empty()) r += '/';
  if (r.empty()) r = absoluta ? "/" : ".";
  return r;
}

}  // namespace

std::string RutaNormal(std::string_view ruta, size_t limite) {
  if (ruta.empty()) return std::string();
  std::string r = Normal(ruta, true);
  if (r.size() > limite) r = Normal(ruta, false);
  return r;
}

std::string RutaComparada(std::string_view ruta, size_t limite) {
  if (ruta.empty() || ruta[0] == '/') return RutaNormal(ruta, limite);
  return Normal(ruta, false, true);
}
