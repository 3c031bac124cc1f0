// Fuzz target of what the hub reads from a client: the input is the byte
// stream of one connection. It goes through a socket pair to the hub's own
// packet reader: first the login packet (exactly 81 bytes of data), judged
// as a login in progress is, decoded and looked up in an allow-list, then,
// when that packet was well formed, command packets up to the end, each
// split as the command loop splits it. Checks: the judge of a login in
// progress agrees with the read; a packet read is the stream's bytes,
// zero-terminated; a split command has at most a 3-character name and two
// arguments with no zero byte, flagged long past 254 characters; and the
// arguments of a command as the client writes it (TextoComando) come back
// whole.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hub/ajustes.h"
#include "hub/cliente/conexion_hub.h"
#include "hub/comandos.h"
#include "hub/lista_clientes.h"
#include "hub/paquete.h"

namespace {

void Comprueba(bool ok) {
  if (!ok) __builtin_trap();
}

const ListaClientes& Lista() {
  static const ListaClientes* lista = [] {
    auto* l = new ListaClientes;
    std::string error;
    Comprueba(l->Analiza("H1 u1 127.0.0.1 / EXE\nHOST567890ABCDE usuario 127.0.0.0/8 /\n", "/", &error));
    return l;
  }();
  return *lista;
}

// Reads one packet and checks it against the stream from `*pos`: the
// result, and the content (then *pos moves past it).
int LeePaquete(int fd, const uint8_t* flujo, size_t n, size_t* pos, uint64_t minimo, uint64_t maximo,
               std::vector<char>* datos) {
  const int r = LeerDatosDesconocidosUsuario(fd, minimo, maximo, datos,
                                             std::chrono::steady_clock::now() + std::chrono::seconds(60));
  if (r != 3 && r != 4) {
    // 0 only for a stream that ended between packets.
    Comprueba(r == -1 ? *pos < n : (r == 0 && *pos == n));
    return r;
  }
  Comprueba(n - *pos >= 4);
  const uint32_t largo = LeeBE32(flujo + *pos);
  Comprueba(largo >= minimo && largo <= maximo && n - *pos - 4 >= largo);
  Comprueba(datos->size() == largo + 1u && (*datos)[largo] == '\0');
  Comprueba(std::memcmp(datos->data(), flujo + *pos + 4, largo) == 0);
  Comprueba((r == 3) == (largo == sizeof(LoginHub)));
  *pos += 4 + largo;
  return r;
}

void CompruebaPartido(const ComandoPartido& c, const char* texto, size_t n) {
  Comprueba(c.nombre.size() == std::min<size_t>(strnlen(texto, n), 3));
  Comprueba(c.args.size() <= 2);
  bool largo = false;
  for (const std::string& a : c.args) {
    Comprueba(a.find('\0') == std::string::npos && a.find(',') == std::string::npos);
    largo = largo || a.size() > 254;
  }
  Comprueba(c.largo == largo);
  if (std::memchr(texto, ',', strnlen(texto, n)) == nullptr) Comprueba(c.args.empty());
}

void Comando(const char* contenido, size_t n) {
  // In a buffer of exactly its size, so that a read past it is found.
  std::unique_ptr<char[]> texto(new char[n > 0 ? n : 1]);
  std::memcpy(texto.get(), contenido, n);
  (void)TextoLog(texto.get(), n);
  const ComandoPartido c = PartirComando(texto.get(), n);
  CompruebaPartido(c, texto.get(), n);
  // The same arguments as a client writes them come back whole.
  const std::string a1 = c.args.empty() ? "" : c.args[0];
  const std::string a2 = c.args.size() < 2 ? "" : c.args[1];
  const std::string otro = qvn::hub::TextoComando("GET", a1, a2);
  const ComandoPartido v = PartirComando(otro.data(), otro.size());
  CompruebaPartido(v, otro.data(), otro.size());
  Comprueba(v.nombre == "GET" && !v.args.empty() && v.args[0] == a1);
  Comprueba(a2.empty() ? v.args.size() == 1 : (v.args.size() == 2 && v.args[1] == a2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* flujo, size_t n) {
  if (n > 100000) return 0;
  const ListaClientes& lista = Lista();
  int p[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return 0;
  const int grande = 1 << 20;
  setsockopt(p[1], SOL_SOCKET, SO_SNDBUF, &grande, sizeof grande);
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  size_t escrito = 0;
  while (escrito < n) {
    const ssize_t w = write(p[1], flujo + escrito, n - escrito);
    if (w <= 0) break;
    escrito += static_cast<size_t>(w);
  }
  shutdown(p[1], SHUT_WR);
  // Only what went into the socket is the stream.
  n = escrito;

  // The judge of a login in progress takes the stream's first bytes as the
  // read does (in a buffer of exactly their size, so that a read past them
  // is found): a whole valid login packet, one refused, or too few bytes.
  const size_t visto = std::min(n, kLargoPaqueteLogin);
  std::unique_ptr<uint8_t[]> inicio(new uint8_t[visto > 0 ? visto : 1]);
  std::memcpy(inicio.get(), flujo, visto);
  const red::Admision::Juicio juicio = JuzgaLogin(inicio.get(), visto);

  size_t pos = 0;
  std::vector<char> datos;
  const int r = LeePaquete(p[0], flujo, n, &pos, sizeof(LoginHub), sizeof(LoginHub), &datos);
  Comprueba((juicio == red::Admision::Juicio::Valido) == (r == 3));
  if (juicio == red::Admision::Juicio::Invalido) Comprueba(r == -1);
  if (r == 3) {
    LoginLeido login;
    Comprueba(DecodificaLogin(datos.data(), datos.size() - 1, &login));
    Comprueba(login.host_id.size() <= 16 && login.usuario.size() <= 64);
    Comprueba(login.host_id.find('\0') == std::string::npos && login.usuario.find('\0') == std::string::npos);
    const EntradaCliente* e = lista.Busca(login.host_id.c_str(), login.usuario.c_str(), 0x7F000001u);
    Comprueba(e == nullptr || (e->host_id == login.host_id && e->usuario == login.usuario));
    for (;;) {
      const int r = LeePaquete(p[0], flujo, n, &pos, 0, kMaxPaqueteComando, &datos);
      if (r != 3 && r != 4) break;
      Comando(datos.data(), datos.size() - 1);
    }
  }
  close(p[0]);
  close(p[1]);
  return 0;
}
