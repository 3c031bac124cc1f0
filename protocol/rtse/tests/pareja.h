// Two protocol systems back to back for RTSE tests: side A sends a buffer
// file, side B receives it. Each side is its own kernel (own virtual clock,
// own data directory, the real buffer files); thin probes play the FTAM and
// presentation controllers. The presentation probes carry every unit over a
// "wire" that a fault script may cut, drop, duplicate or delay; the FTAM
// probes record the end codes, and B's applies FTAM's resume rule to an
// incoming activity (the SCR carries the records B has confirmed).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nucleo/kit.h"
#include "protocol/rtse/rtse.h"

namespace rtse_prueba {

// What the fault script does with the unit at the head of the wire.
enum class Accion { kEntregar, kPerder, kDuplicar, kRetrasar, kCortar };

struct Unidad {
  int destino;      // 0 side A, 1 side B
  bool a_emisor;    // to the destination's rtse_emi (else its rtse_rec)
  int numero;       // order of the unit on the wire, from 1
  std::unique_ptr<Senal> senal;
};

struct Lado {
  std::unique_ptr<KitNucleo> kit;
  SDL_PId ftam = SDL_NULL;
  SDL_PId pres = SDL_NULL;
  SDL_PId emi = SDL_NULL;
  SDL_PId rec = SDL_NULL;
  std::string datos;
  Sonda* Ftam() const { return kit->SondaDe(ftam); }
  Sonda* Pres() const { return kit->SondaDe(pres); }
  RtseEmi* Emi() const { return kit->nucleo.Instancia<RtseEmi>(emi); }
  RtseRec* Rec() const { return kit->nucleo.Instancia<RtseRec>(rec); }
  // Environment outputs of a signal type so far.
  std::vector<const Senal*> Salidas(int tipo) const;
};

// FTAM's resume rule at the receiving side, as the FTAM probes play it: an
// ECP.ind is answered with ECP.res carrying the records this side has
// confirmed when its reception buffer is the same one (else the old buffer
// is removed and the activity starts from 0); an unreadable buffer refuses
// the activity (EDR.req 3, 3). `rec` is the side's rtse_rec.
void ReanudarComoFtam(Sonda& ftam, const Contexto& ctx, const Perfil_sesion& perfil, SDL_PId rec,
                      const Senal& ecp_ind);
// A loaded emission buffer at `ruta`: `total` records of `longitud` bytes
// (the 12-digit number included) of printable bytes drawn from `semilla`.
void CrearTampon(const std::string& ruta, int32_t total, int32_t longitud, unsigned semilla);
// Whether the reception buffer `ruta_b` holds exactly the records 1..N of
// the emission buffer `ruta_a`, is 132 + N x L bytes, and both control
// records show the transfer complete ('S', confirmed N, B with 'C' at
// offset 60). Empty when so, else the reason.
std::string TamponesIdenticos(const std::string& ruta_a, const std::string& ruta_b, int32_t total, int32_t longitud);
Control_tampon LeerControlDe(const std::string& ruta);
// End codes a FTAM probe got: A_Activ_Send_End (sending side) or
// A_Activ_Receive_End.
std::vector<int32_t> FinalesDe(const Sonda* ftam, bool emisor);

class Pareja {
 public:
  // Records of `longitud` bytes (the 12-digit number included).
  Pareja(const std::string& dir_a, const std::string& dir_b, int32_t bloque, int32_t longitud = 100);

  // A's emission buffer with `total` records of printable bytes drawn from
  // `semilla`; returns its path.
  std::string CrearEmision(int32_t total, unsigned semilla = 1);
  // AA_Estab on both sides (as ACSE sends it) and run until idle.
  void Asociar();
  // FTAM of A asks for the activity (ECP.req with the emission buffer).
  void Emitir(int32_t numero_emision = 7);
  // Runs both sides, delivering the wire's units through the script and
  // moving both clocks to the next timer when nothing else happens. Stops
  // when everything is idle, or after a cut (true). Without `con_tiempo`
  // the clocks stand still.
  bool Correr(bool con_tiempo = true);
  // The association ends: the wire is emptied and both monitors get
  // AA_Abort.
  void Cortar();
  // A side's engine stops at once (its memory is lost; its files stay) and
  // starts again over the same data directory; the other side loses the
  // association.
  void Caer(int lado);

  // FTAM end codes received so far by a side (A_Activ_Send_End at A,
  // A_Activ_Receive_End at B).
  std::vector<int32_t> Finales(int lado) const;
  // Control records on disk.
  Control_tampon ControlA() const;
  Control_tampon ControlB() const;
  std::string RutaB() const;
  // Whether B's buffer holds exactly A's records 1..N, is 132 + N x L bytes,
  // and both control records show the transfer complete ('S', confirmed N,
  // B with 'C' at offset 60). Empty when so, else the reason.
  std::string Identicos() const;

  Sistema sistema = SistemaQuirvenp();  // outlives both kernels
  Lado lado[2];
  Perfil_sesion perfil{};
  std::string ruta_emision;
  int32_t total = 0;
  std::deque<Unidad> cable;
  int unidades = 0;                     // units put on the wire so far
  std::vector<int32_t> enviados;        // record numbers of A's SFP units, in order
  std::vector<std::string> tipos;       // names of the units put on the wire, in order
  std::function<Accion(Unidad&)> guion;  // may change the unit; default: deliver
  std::function<int32_t(int32_t registro)> listo;      // P_Data_Ready value per record (default 1)
  int retraso = 3;                      // positions a delayed unit moves back

 private:
  void Montar(int n);
  void AlRecibirPres(int n, Sonda& sonda, Senal& s);
  void AlRecibirFtam(int n, Sonda& sonda, Senal& s);
  bool Entregar();
  std::string dir_[2];
  bool cortado_ = false;
};

}  // namespace rtse_prueba
