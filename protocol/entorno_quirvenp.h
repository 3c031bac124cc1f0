// The queue messages of the engine's queue 78 and the signals of quirvenp
// they carry: the table of the environment bridge.
//
// In (type, body bytes, signal):
//   14 (33) ESTS; 15 (34) E00, the sender's queue identity kept in the PId
//   (nodo = module, referencia = instance) for E00_res; 16 E11, 17 ECP,
//   18 ECR, 22 EPE, 23 EPR (33); 19 EDP, 20 EDR (33 from a menu, notify 0;
//   54 from the management server, notify 1; also notify 1 from module 79);
//   21 (93) EOP; 29-32 A1R-A4R and 33 A8R (92, the server's protocol message:
//   session, presentation, result = first code, number = second code,
//   transfer identifier = text); 34 TACK, 35 ACK (92, letter = low byte of
//   the first code); 46 EMP, 47 EMR, 49 EWR (expedited unit, see below).
// Out: 24-28 A1P-A4P, A7I (letter 'E' of A7I sets bit 0 of byte 54), 34
//   TACK, 35 ACK (letter as first code) to the management server {79, 0} as
//   92-byte protocol messages (names cut to 26 characters); 46-49 EMP, EMR,
//   EWP, EWR to {79, 0}; EOI as type 10 to every menu (kind 0, session at 1,
//   text at 72), one entry in the operator log "quirvenp.log" and one text
//   line in the engine's report "motorp.log"; EOP as type 11 to every menu
//   (session at 0, text at 33); E00_res as a type-10 report to the menu that
//   asked, else to every menu; EOI_sts as a type-10 state report to every
//   menu (kind 1, session at 1, direction letter at 28, state text at 29,
//   the two counters as 8 digits at 46 and 59, absent when negative); ERE
//   and ERR as types 12 and 13 to every menu.
// Texts from a remote entity reach menus and the log with control characters
// blanked.
//
// Expedited unit body (types 46 to 49): session (33) at 0, length int32 at
// 36, flag int32 at 40, PDU index int32 at 44, then `length` data bytes
// (at most 4048, so the body fits a queue message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/entorno/entorno.h"
#include "protocol/registros.h"

// Message types of queue 78 that the system itself chooses.
enum TipoMensajeQuirvenp : uint16_t {
  MSG_INFORME = 10,     // session report / text to the menus
  MSG_EOP_REMOTO = 11,  // message from the remote operator to the menus
  MSG_REGISTRO_EMISOR = 12,    // control record of the remote emitter (ERE)
  MSG_REGISTRO_RECEPTOR = 13,  // control record of the remote receiver (ERR)
  MSG_A8R = 33,
  MSG_EMP = 46,
  MSG_EMR = 47,
  MSG_EWP = 48,
  MSG_EWR = 49,
};

// Session report to the menus (type 10). A text message is as long as the
// operator line's two rows of 70 take: a reason and the address it names
// (173, 109) arrive whole.
struct InformeMenu {
  static constexpr size_t kLongitud = 214;
  static constexpr size_t kOffTipo = 0;  // 0 text message, other: state report
  static constexpr size_t kOffSesion = 1;
  static constexpr size_t kAnchoSesion = 27;
  static constexpr size_t kOffDireccion = 28;
  static constexpr size_t kOffEstado = 29;
  static constexpr size_t kAnchoEstado = 17;
  static constexpr size_t kOffContadorA = 46;
  static constexpr size_t kOffContadorB = 59;
  static constexpr size_t kAnchoContador = 9;
  static constexpr size_t kOffTexto = 72;
  static constexpr size_t kAnchoTexto = 141;  // 140 characters and a NUL
};

// Message of the remote operator to the menus (type 11).
struct EopMenu {
  static constexpr size_t kLongitud = 107;
  static constexpr size_t kOffSesion = 0;
  static constexpr size_t kAnchoSesion = 27;
  static constexpr size_t kOffTexto = 33;
  static constexpr size_t kAnchoTexto = 74;
};

// Register of the remote emitter or receiver (types 12, 13): the session and
// the 261-byte text line of the partner's control record, its direction
// ('E' for 12, 'R' for 13) in column 0.
struct RegistroRemoto {
  static constexpr size_t kLongitud = 27 + 261;
  static constexpr size_t kOffSesion = 0;
  static constexpr size_t kAnchoSesion = 27;
  static constexpr size_t kOffLinea = 27;
};

// Expedited unit body (types 46 to 49).
struct UnidadExpedita {
  static constexpr size_t kOffSesion = 0;
  static constexpr size_t kOffLongitud = 36;
  static constexpr size_t kOffFlag = 40;
  static constexpr size_t kOffPdu = 44;
  static constexpr size_t kOffDatos = 48;
  static constexpr size_t kMaxDatos = 4048;
};

// The text of an end-of-operation code for the menus: the table's text, or
// "EOI <code>" for a code without a row; the record's own text follows
// after a blank when it has one. Control characters are blanked.
std::string TextoEOI(int32_t codigo, const char* texto_registro);


// Where the engine reports the end of each operation (EOI).
struct RutasLogMotor {
  std::string operador;  // operator log of fixed entries, "<home>/log/quirvenp.log"
  std::string informes;  // free-text lines, "<home>/log/motorp.log"
};

// The table of quirvenp's messages. Each EOI becomes an entry of
// `logs.operador` (code as number, session as name) and a line
// "DD/MM/YYYY HH:MM:SS [session] code text" of `logs.informes`; the context
// gives the clock for their stamps. The lines a stranger can repeat with
// every call it opens (56, 64 to 67, 69, 171, 191) are bounded per code and
// session: the first ten of a minute as they come, then one line when the
// minute ends, "<text of the last> (y N llamadas mas en 60 s sin linea
// propia)" (ResumenRechazos), written by the bridge's watch. Only lines
// whose own text names the caller (or is empty) are counted: the engine's own remarks, in
// brackets (the session's "(sin respuesta en T_WFTRESP tras N s)"), always
// keep their line.
TablaEntorno TablaQuirvenp(const RutasLogMotor& logs, const Contexto& contexto);
