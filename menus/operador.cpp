/*
 * Holds one attachment to a peer's queue with a receiver thread on it, and runs the entry loop of
 * an operator screen. Abre attaches and starts the thread, which reads through Recibe while the
 * screen thread writes through Envia. Cierra closes before it joins, since the receivers leave
 * their loops only when a receive fails.
 */
#include "menus/operador.h"

#include <cstring>

#include "common/misc/ascii.h"

int ConexionOperador::Recibe(uint16_t* tipo, char* buffer, int tam) const {
  std::memset(buffer, 0, static_cast<size_t>(tam));
  *tipo = 0;
  return ReceiveMsgQueueID(id_hilo_, tipo, buffer, tam, propia_, 0);
}

int ConexionOperador::Abre(int modulo_peer, std::function<void()> receptor) {
  IPC_MT_Init();
  propia_ = ClaveCola{MODULO_MENU, GetInstance()};
  modulo_ = modulo_peer;
  int id = -1;
  if (GetMsgQueueID(&propia_, modulo_peer, &id) < 0) return -1;
  // All three copies are set before the thread starts, so a receiver that ends at once cannot have
  // its -1 in qid overwritten. Perdida() clears only qid, which leaves abierta_ for Cierra to
  // close.
  abierta_ = id;
  id_hilo_ = id;
  qid = id;
  try {
    receptor_ = std::thread(std::move(receptor));
  } catch (...) {
    CloseMsgQueueID(id, propia_, modulo_peer);
    abierta_ = -1;
    qid = -1;
    return -2;
  }
  return 0;
}

void ConexionOperador::Cierra() {
  if (abierta_ != -1) {
    CloseMsgQueueID(abierta_, propia_, modulo_);
    abierta_ = -1;
  }
  if (receptor_.joinable()) receptor_.join();
  IPC_MT_End();
}

int ConexionOperador::Envia(uint16_t tipo, const void* cuerpo, int largo) const {
  return SendMsgQueueID(qid.load(), propia_, tipo, cuerpo, largo);
}

void CampoVisible(Ventana& v, int fila, int columna, char* buffer, int ancho) {
  pantalla::Campo c;
  c.fila = fila;
  c.columna = columna;
  c.buffer = buffer;
  c.mascara = std::string(static_cast<size_t>(ancho), '_');
  c.entrada = false;
  v.AnadeCampo(c);
}

void BucleOperador(char* registro, DescriptorPantalla* d, const std::function<void()>& antes,
                   const std::function<void()>& registra, const std::function<void()>& redibuja) {
  Ventana v(3, 17);
  MuestraPantalla(v, d);
  for (;;) {
    if (antes) antes();
    PantallaEnEntrada(d);
    if (data_entry(v) == pantalla::ESC) break;
    if (registra) registra();
    if (Marco().ultima_peticion) std::memcpy(Marco().ultima_peticion, registro, Marco().tam_registro);
    const char letra = AsciiMayuscula(registro[0]);
    OpcionMenu* o = d->opciones;
    // The table ends at an entry with neither label nor handler. A letter that matches nothing
    // stops there, and the null handler then ends the loop.
    for (; o && (o->etiqueta || o->manejador); ++o)
      if (o->etiqueta && o->etiqueta[0] == letra) break;
    if (!o || !o->manejador) break;
    o->manejador(registro, Marco().tabla ? &Marco().tabla[o->destino] : d);
    MuestraPantalla(v, d);
    if (redibuja) redibuja();
  }
}
