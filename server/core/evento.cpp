/*
 * Builds events and derives from them the texts and numbers that the logs show. TextoEvento gives
 * the form for log lines, which the destructor also writes to the main log, while NumeroLog and
 * TextoLog together describe the operator-log message. These three choose by type and then read
 * the fields that the constructor or the setters filled. A new type needs its case in each of
 * them, or it falls through to an empty text and the number 0.
 */
#include "server/core/evento.h"

#include <cstdio>

#include "common/estado/texto_log.h"
#include "server/core/logger.h"

namespace qvn::srv {

namespace {

// The snprintf forms are cut to 79 characters.
template <typename... A>
std::string Formato80(const char* formato, A... args) {
  // snprintf returns the length it wanted, not the one it stored, so only a negative result is
  // tested. With an identifier of 100 characters, "A1P#%s" keeps the 4 of the mark and the first
  // 75 of the identifier.
  char texto[80];
  int n = std::snprintf(texto, sizeof texto, formato, args...);
  return n < 0 ? std::string() : std::string(texto);
}

}  // namespace

EventoQuirven::EventoQuirven() = default;

EventoQuirven::EventoQuirven(TipoEvento tipo, char direccion, uint32_t numero)
    : tipo_(tipo), direccion_(direccion), numero_(numero) {}

EventoQuirven::EventoQuirven(TipoEvento tipo, char direccion, const std::string& id)
    : tipo_(tipo), id_(id), direccion_(direccion) {}

EventoQuirven::EventoQuirven(TipoEvento tipo, char direccion, const std::string& id, int16_t codigo1,
                             int16_t codigo2, const std::string& texto)
    : tipo_(tipo), id_(id), direccion_(direccion), codigo1_(codigo1), codigo2_(codigo2), texto_(texto) {}

// The members are still whole while this body runs, so the text form can be built from them. It
// goes in as an argument and not as the format, so a percent sign in an identifier stays plain
// text.
EventoQuirven::~EventoQuirven() { Logger::LogMain(0, "### Se destruye el evento %s ###\n", TextoEvento().c_str()); }

std::string EventoQuirven::TextoEvento() const {
  const int num = static_cast<int>(numero_);
  switch (tipo_) {
    case NULO: return "NULO";
    case CARGA: return Formato80("CARGA#%d", num);
    // The path comes from outside: its control bytes (a NUL too) are blanks.
    case EMITE: return "EMITE#" + SinControles(lista_) + "#";
    case TRANSMITE: return Formato80("TRANSMITE#%d", num);
    case INTERRUMPE: return Formato80("INTERRUMPE#%d", num);
    case CANCELA: return Formato80("CANCELA#%d", num);
    case A1P: return Formato80("A1P#%s", id_.c_str());
    case A3P: return Formato80("A3P#%s", id_.c_str());
    case A2P: return Formato80("A2P#%s", id_.c_str());
    case A4P: return Formato80("A4P#%s", id_.c_str());
    case A7I: return Formato80("A7I#%c#%s#%d", direccion_, id_.c_str(), codigo1_);
    case A1R: return Formato80("A1R#%s#%d#%d#%s#", id_.c_str(), codigo1_, codigo2_, texto_.c_str());
    // Joined as strings, as in A4R, so the identifier is kept whole where the Formato80 cases cut
    // theirs.
    case A3R: return "A3R#" + id_;
    case A2R: return Formato80("A2R#%s#%d#%d#%s#", id_.c_str(), codigo1_, codigo2_, texto_.c_str());
    case A4R: return "A4R#" + id_;
    case ED: return Formato80("ED%c#%s", direccion_, id_.c_str());
    case TACK: return "TACK";
    case ACK: return Formato80("ACK#%s#%d", id_.c_str(), codigo1_);
    case GREQFIN: return Formato80("GREQFIN#%d", num);
    case FIN: return "FIN";
    case MOTOR_PERDIDO: return "MOTOR_PERDIDO";
  }
  return std::string();
}

unsigned EventoQuirven::NumeroLog() const {
  // Any direction other than 'E' takes the second number of a pair: CARGA gives 1 for 'E', and 9
  // for 'R' or for a direction never set.
  const bool e = direccion_ == 'E';
  switch (tipo_) {
    case CARGA: return e ? 1 : 9;
    case EMITE: return 3;
    case TRANSMITE: return e ? 2 : 10;
    case INTERRUMPE: return e ? 4 : 11;
    case CANCELA: return e ? 5 : 7;
    case A1P: return 28;
    case A3P: return 30;
    case A2P: return 29;
    case A4P: return 31;
    case A7I: return 32;
    // A code other than 0 picks a different message for the same type: A1R gives 17 with codigo1_
    // at 0 and 36 with any other value.
    case A1R: return codigo1_ != 0 ? 36 : 17;
    case A3R: return 33;
    case A2R: return codigo1_ != 0 ? 47 : 25;
    case A4R: return 34;
    case ED: return e ? 19 : 26;
    case TACK: return 52;
    case ACK: return 53;
    default: return 0;
  }
}

std::string EventoQuirven::TextoLog() const {
  switch (tipo_) {
    case CANCELA: return reset_ ? "[Reset]" : std::string();
    case A1P:
    case A3P:
    case A2P:
    case A4P:
    case A1R:
    case A3R:
    case A2R:
    case A4R:
    case ED: return id_;
    // The precision pads the code with zeros to three digits: direction 'R', code 7 and identifier
    // S1 give "R007 S1".
    case A7I: return Formato80("%c%.3d %s", direccion_, codigo1_, id_.c_str());
    case TACK: return direccion_ == 'E' ? "[OUT]" : direccion_ == 'R' ? "[IN]" : std::string();
    case ACK:
      if (codigo1_ == 0) return "confirmada";
      if (codigo1_ == 1) return "en curso";
      return Formato80("error %d", codigo1_);
    default: return std::string();
  }
}

EventoQuirven* EventoQuirven::EventoNulo() {
  // Kept on the heap and never deleted, so its destructor, which would write to the log, does not
  // run at exit.
  static EventoQuirven* nulo = new EventoQuirven();
  return nulo;
}

}  // namespace qvn::srv
