// The record that moves work through the server: every request and every
// engine message becomes an EventoQuirven, routed to the state machine of its
// presentation and direction; the states build events of their own to answer
// the engine. Events live on the heap and are handed around by pointer; the
// shared NULO event (EventoNulo) belongs to nobody and is never deleted.
#pragma once

#include <cstdint>
#include <string>

namespace qvn::srv {

enum TipoEvento : uint32_t {
  NULO = 0,
  CARGA = 1,       // 100 "LoadE" ('E') or 105 "UnloadR" ('R')
  EMITE = 2,       // long 102 "Send" with a file-list path ('E')
  TRANSMITE = 3,   // 102 "Send" of 64 bytes ('E') or 106 "Recv" ('R')
  INTERRUMPE = 4,  // 103 "EndE" ('E') or 107 "EndR" ('R')
  CANCELA = 5,     // 101 "InitE", 104 "InitR", or 109 (reset flag)
  A1P = 6,
  A3P = 7,
  A2P = 8,
  A4P = 9,
  A7I = 10,
  A1R = 11,
  A3R = 12,
  A2R = 13,
  A4R = 14,
  ED = 15,
  TACK = 16,
  ACK = 17,
  GREQFIN = 18,  // release 110 ('E') or 111 ('R')
  FIN = 19,      // posted to every machine when the server ends
  // Posted to every machine when the engine's queue is found gone or held
  // by a new engine: sessions in progress on the engine before are lost.
  MOTOR_PERDIDO = 20,
};

class EventoQuirven {
 public:
  // The shared NULO event's form.
  EventoQuirven();
  // Requests and FIN.
  EventoQuirven(TipoEvento tipo, char direccion, uint32_t numero);
  EventoQuirven(TipoEvento tipo, char direccion, const std::string& id);
  EventoQuirven(TipoEvento tipo, char direccion, const std::string& id, int16_t codigo1, int16_t codigo2,
                const std::string& texto);
  // Writes "### Se destruye el evento <text form> ###" to the main log.
  virtual ~EventoQuirven();
  EventoQuirven(const EventoQuirven&) = delete;
  EventoQuirven& operator=(const EventoQuirven&) = delete;

  TipoEvento Tipo() const { return tipo_; }
  char Direccion() const { return direccion_; }
  std::string Id() const { return id_; }
  int16_t Codigo1() const { return codigo1_; }
  int16_t Codigo2() const { return codigo2_; }
  std::string Texto() const { return texto_; }
  uint32_t Numero() const { return numero_; }
  bool Reset() const { return reset_; }
  std::string ListaFicheros() const { return lista_; }

  void FijarCodigo1(int16_t c) { codigo1_ = c; }
  void FijarReset(bool r) { reset_ = r; }
  void FijarListaFicheros(const std::string& ruta) { lista_ = ruta; }

  // Text form for log lines ("CARGA#5", "A7I#R#S1#104", ...); empty for an
  // unknown type. Control characters of an EMITE path are shown as '?'.
  std::string TextoEvento() const;
  // Number of the operator-log message the event produces, 0 = none.
  unsigned NumeroLog() const;
  // The text that goes with that message.
  std::string TextoLog() const;

  // The shared NULO event, created once (thread-safe).
  static EventoQuirven* EventoNulo();

 private:
  TipoEvento tipo_ = NULO;
  std::string id_;
  char direccion_ = 0;
  int16_t codigo1_ = 0;
  int16_t codigo2_ = 0;
  std::string texto_;
  uint32_t numero_ = 0;
  bool reset_ = false;
  std::string lista_;
};

}  // namespace qvn::srv
