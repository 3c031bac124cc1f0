// A small client of the hub protocol, for the tests and the load program:
// one TCP connection, packet framing, login and the multi-packet GET and PUT
// exchanges. Every wait has a deadline in milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace qvn::hub {

// A reply packet of the hub: result byte and data.
struct Respuesta {
  int resultado = -1;
  std::string datos;
};

enum Lectura { LEIDO = 1, CERRADO = 0, FALLO = -1 };

class ConexionHub {
 public:
  // Connects to host:port (IPv4 text), from the local address `origen`
  // when one is given; valid() tells whether it worked.
  ConexionHub(const std::string& host, int puerto, const std::string& origen = "");
  ~ConexionHub();
  ConexionHub(const ConexionHub&) = delete;
  ConexionHub& operator=(const ConexionHub&) = delete;

  bool valida() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closes now; with `reset` the peer sees a connection reset.
  void Cierra(bool reset = false);

  // Raw bytes, and one framed packet (4-byte big-endian length + content).
  bool Envia(const std::string& bytes);
  bool EnviaPaquete(const std::string& contenido);

  // Reads exactly n raw bytes within `ms`: LEIDO, CERRADO (closed, *leido
  // holds what came) or FALLO (time-out or error).
  Lectura LeeCrudo(size_t n, std::string* leido, int ms);
  // Reads one reply packet.
  Lectura LeeRespuesta(Respuesta* r, int ms);
  // True when the hub closes the connection within `ms` (reset included);
  // any bytes that came first go to *antes.
  bool EsperaCierre(int ms, std::string* antes = nullptr);

  // The 81-byte login record, and a login with its reply checked (00 00 00 01 00).
  static std::string RegistroLogin(const std::string& host_id, const std::string& usuario, char flag = 0);
  bool Login(const std::string& host_id, const std::string& usuario, int ms);

  // A command with one reply.
  Lectura Comando(const std::string& texto, Respuesta* r, int ms);
  // PUT of `datos` in packets of `bloque` bytes, ended by the single byte 0.
  // True when every reply was right (the size 160000, then counts 1, 2, ...).
  bool Put(const std::string& nombre, const std::string& datos, size_t bloque, int ms);
  // GET: the result of the first reply; on 0 the content goes to *datos.
  int Get(const std::string& nombre, std::string* datos, int ms);

 private:
  int fd_ = -1;
};

// A text command: the name, then each argument after a comma, ended by a
// zero byte so that the hub takes the last argument whole; any other
// argument gets one extra character before its comma, as the hub drops it.
std::string TextoComando(const std::string& nombre, const std::string& a1 = "", const std::string& a2 = "");

}  // namespace qvn::hub
