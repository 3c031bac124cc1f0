/*
 * Turns the text of the allow-list into entries and answers which client may connect from which
 * address. Carga hands the file's text to Analiza, which builds one entry per line with AnalizaRed
 * and the root's Fija; the lookups then scan the entries in file order. Each load clears the list
 * first, so pointers obtained from Busca end there. After a failed parse the entries of the lines
 * before the bad one remain, so the caller must heed the result.
 */
#include "hub/lista_clientes.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

bool EntradaCliente::Admite(uint32_t ip) const {
  for (const auto& [red, mascara] : redes)
    if ((ip & mascara) == red) return true;
  return false;
}

bool AnalizaRed(const std::string& texto, uint32_t* red, uint32_t* mascara) {
  const size_t barra = texto.find('/');
  const std::string dir = texto.substr(0, barra);
  in_addr a;
  if (inet_pton(AF_INET, dir.c_str(), &a) != 1) return false;
  // No slash means a single host, mask FFFFFFFF. Zero bits is a case apart below, because shifting
  // a 32-bit value by 32 is undefined.
  int bits = 32;
  if (barra != std::string::npos) {
    const std::string b = texto.substr(barra + 1);
    // At most two digits reach stoi, so it cannot throw.
    if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::stoi(b);
    if (bits > 32) return false;
  }
  *mascara = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  *red = ntohl(a.s_addr) & *mascara;
  return true;
}

bool ListaClientes::Carga(const std::string& ruta, const std::string& cwd, std::string* error) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) {
    entradas_.clear();
    if (errno == ENOENT) return true;
    *error = ruta + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream s;
  s << f.rdbuf();
  return Analiza(s.str(), cwd, error);
}

bool ListaClientes::Analiza(const std::string& texto, const std::string& cwd, std::string* error) {
  entradas_.clear();
  std::istringstream lineas(texto);
  std::string linea;
  for (int n = 1; std::getline(lineas, linea); ++n) {
    const std::string donde = "linea " + std::to_string(n) + ": ";
    // Cut before the fields are split, so a '#' inside a field also ends the line.
    if (const size_t c = linea.find('#'); c != std::string::npos) linea.erase(c);
    std::istringstream campos(linea);
    std::vector<std::string> v;
    for (std::string c; campos >> c;) v.push_back(c);
    if (v.empty()) continue;
    if (v.size() < 4 || v.size() > 5 || (v.size() == 5 && v[4] != "EXE")) {
      *error = donde + "se esperan <host id> <usuario> <direcciones> <raiz> [EXE]";
      return false;
    }
    // One less than the LoginHub field widths of 16 and 64, which leaves room for the zero byte.
    if (v[0].size() > 15 || v[1].size() > 63) {
      *error = donde + "host id de mas de 15 o usuario de mas de 63 caracteres";
      return false;
    }
    // Held by pointer so that growth of the vector does not move an entry whose address Busca
    // gives out.
    auto e = std::make_unique<EntradaCliente>();
    e->host_id = v[0];
    e->usuario = v[1];
    e->exe = v.size() == 5;
    e->linea = n;
    std::istringstream redes(v[2]);
    for (std::string r; std::getline(redes, r, ',');) {
      uint32_t red, mascara;
      if (!AnalizaRed(r, &red, &mascara)) {
        *error = donde + "direccion no valida '" + r + "'";
        return false;
      }
      e->redes.emplace_back(red, mascara);
    }
    if (e->redes.empty() || v[2].back() == ',') {
      *error = donde + "direccion no valida '" + v[2] + "'";
      return false;
    }
    std::string motivo;
    if (!e->raiz.Fija(v[3], cwd, &motivo)) {
      *error = donde + motivo;
      return false;
    }
    entradas_.push_back(std::move(e));
  }
  return true;
}

bool ListaClientes::AdmiteDireccion(uint32_t ip) const {
  for (const auto& e : entradas_)
    if (e->Admite(ip)) return true;
  return false;
}

// The first match in file order wins. The same host id and user may stand on several lines with
// different networks, each with its own root and EXE right.
const EntradaCliente* ListaClientes::Busca(const char* host_id, const char* usuario, uint32_t ip) const {
  for (const auto& e : entradas_)
    if (e->host_id == host_id && e->usuario == usuario && e->Admite(ip)) return e.get();
  return nullptr;
}
