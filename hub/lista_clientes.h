// The hub's allow-list of clients ("quirvenhub.clientes", or the file that
// QVN_HUB_CLIENTES names). Deny by default: a missing or empty list admits
// nobody.
//
// One client per line, fields separated by blanks; '#' starts a comment:
//   <host id> <user> <addresses> <root directory> [EXE]
// <addresses> is a comma-separated list of IPv4 addresses or a.b.c.d/n
// networks the client may connect from. The root holds every path the
// client's commands name ("/" confines nothing). EXE lets it run command
// lines. A host id has at most 15 characters, a user at most 63.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hub/raiz.h"

struct EntradaCliente {
  std::string host_id;
  std::string usuario;
  std::vector<std::pair<uint32_t, uint32_t>> redes;  // address and mask, host order
  RaizHub raiz;
  bool exe = false;
  int linea = 0;

  bool Admite(uint32_t ip) const;
};

class ListaClientes {
 public:
  // Reads the list from `ruta`; roots are taken relative to `cwd`. A missing
  // file gives an empty list. False, with the line and the reason in
  // *error, for a malformed line or a root that cannot be opened.
  bool Carga(const std::string& ruta, const std::string& cwd, std::string* error);
  // Parses the text of a list (as Carga, without the file).
  bool Analiza(const std::string& texto, const std::string& cwd, std::string* error);

  // True when some entry admits the address (host byte order).
  bool AdmiteDireccion(uint32_t ip) const;
  // The entry of the host id and user that admits the address, or null.
  const EntradaCliente* Busca(const char* host_id, const char* usuario, uint32_t ip) const;
  size_t Tamano() const { return entradas_.size(); }

 private:
  std::vector<std::unique_ptr<EntradaCliente>> entradas_;
};

// Parses "a.b.c.d" or "a.b.c.d/n" into an address and mask (host order).
bool AnalizaRed(const std::string& texto, uint32_t* red, uint32_t* mascara);
