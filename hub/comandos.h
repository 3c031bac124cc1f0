// The command set of a logged-in hub client and its command loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct EntradaCliente;

// `ClienteHub`: one accepted connection, owned by its client thread.
struct ClienteHub {
  int socket;
  std::chrono::steady_clock::time_point aceptada;  // when the connection was accepted
  char ip[16];        // peer IPv4 address, dotted
  char host_id[16];   // from the login record
  char usuario[64];   // from the login record
  char flag;          // from the login record; kept, not used
  const EntradaCliente* entrada;  // the allow-list entry that admitted the login
};

// Result bytes of the replies.
enum : int {
  HUB_OK = 0,
  HUB_PRESENTACION = 195,
  HUB_DIR_FICHEROS = 196,
  HUB_DIR_DIRECTORIOS = 197,
  HUB_DIR_ABRIR = 198,
  HUB_GCD = 199,
  HUB_MKD = 200,
  HUB_MOV = 201,
  HUB_GET = 202,
  HUB_DEL = 203,
  HUB_PUT_GRABAR = 204,
  HUB_PUT_CREAR = 205,
  HUB_DESCONOCIDO = 206,
  HUB_EXE_NO_ARRANCA = 255,
};

// `ComandoHub` split: the first three characters name the command; each
// argument runs from its comma to the next comma (or to the end of the
// packet content) less its last character, so a text that ends with a zero
// byte gives its last argument whole. At most two arguments, each kept
// whole; `largo` tells that one is longer than its 254-character field (the
// command is then refused with its failure reply, never run on a cut
// name). Commas are looked for before the first zero byte.
struct ComandoPartido {
  std::string nombre;              // up to 3 characters
  std::vector<std::string> args;   // 0 to 2
  bool largo = false;
};
ComandoPartido PartirComando(const char* contenido, size_t n);

// Lists `dir` (opened through the client's root): names of up to `*ficheros`
// regular files and `*directorios` directories, in reading order. 0, -58
// (cannot open), -59 (directory limit reached) or -60 (file limit reached);
// the counts come back in the two counters.
int ListaDirectorio(const EntradaCliente& cliente, const char* dir, std::vector<std::string>* ficheros,
                    std::vector<std::string>* directorios, int* num_ficheros, int* num_directorios);

// The profile key of a presentation: 33 bytes, the id (at most 32
// characters), an id of at most 25 characters blank-filled to 26.
void RellenaPresentacion(const char* id, char clave[33]);

// Serves one command of the client: 0 when the connection must end.
int ProcesaComando(ClienteHub* c);
