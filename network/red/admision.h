// Admission of connections being set up: accepted, their first exchange
// (the caller's message, a client's login) not yet complete. Such
// connections cost a table entry and descriptors while they send nothing or
// next to nothing, so their number is capped; the policy keeps a flood of
// silent, dripping or junk connections, from one address or from several,
// from locking the genuine callers out:
//
//   - set-up places: `total` at most, `por_direccion` of them per address;
//   - `reservadas` of the total can be taken only by the partners'
//     addresses (Socios: those the sessions name, and the admitted proxies),
//     when any are known; other addresses share the rest;
//   - while partners are known, a connection of another address keeps its
//     place past its set-up (Retener: a call handed on, a probe answered)
//     until it ends, so such addresses never hold, in any state, more of
//     the table than their share and `por_direccion` each;
//   - a call that finds no place takes one: a set-up still in course is
//     closed for it. When its own address holds `por_direccion` places,
//     one of that address's; otherwise (its share full, or no free table
//     entry) one of the address holding the most set-ups, or of the next
//     when none of that one may go. Only a set-up whose first exchange has
//     come whole and valid keeps its place; of the others, those whose bytes
//     are already invalid go first (a pass over the addresses in that
//     order), then the oldest still incomplete, whatever bytes it sent: a
//     genuine caller sends its message at once, so one still incomplete
//     when it is the oldest of its address is stalled or hostile, and a
//     peer dripping a byte now and then, or sending junk, keeps no place
//     against a new call. A call from another address never closes a
//     partner's set-up; a partner's closes another address's first. With
//     nothing that may be closed, the call is refused.
//
// How a set-up's first exchange stands (Juicio), and closing it, is the
// caller's (Entrar's `cerrar`): it judges the bytes come so far as the
// set-up's reader judges them, and decides and closes under the lock under
// which that reader reads the first exchange and hands it on, so a set-up
// is never closed once it was handed on, nor handed on once closed. One it
// may not close in a pass is passed over for the next in order.
//
// Refusals and closings are reported by Informe(): a line naming the
// addresses that hold the places and their counts, at most one per interval.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace red {

// The partners' addresses: numeric addresses, and prefixes (a text ending in
// '.' or ':') that match every address beginning with them.
class Socios {
 public:
  // A numeric address is kept in its canonical form ("::1", not "0::1").
  void Anadir(const std::string& texto);
  bool Contiene(const std::string& ip) const;
  bool Vacia() const { return exactas_.empty() && prefijos_.empty(); }
  size_t Tamano() const { return exactas_.size() + prefijos_.size(); }
  bool operator==(const Socios&) const = default;

 private:
  std::set<std::string> exactas_;
  std::set<std::string> prefijos_;
};

class Admision {
 public:
  using Reloj = std::chrono::steady_clock;

  struct Limites {
    int total = 1;
    int por_direccion = 1;
    int reservadas = 0;
  };
  // The limits of a table of `capacidad` entries: three quarters of it for
  // calls being set up, a quarter of those reserved to partners (none when
  // that leaves no place for others), a quarter of the table per address.
  static Limites DeTabla(int capacidad);

  enum class Resultado {
    Admitida,        // counted; when `desalojo`, in the place of `victima`
    DireccionLlena,  // its address holds `por_direccion` places, none it may close
    Llena,           // no place, and no set-up that may be closed for it
  };
  struct Decision {
    Resultado r = Resultado::Llena;
    bool desalojo = false;  // the caller closes the set-up `victima`
    uint64_t victima = 0;
    std::string ip_victima;
  };

  // Limits brought into range: every cap at least 1, `por_direccion` at
  // most `total`, `reservadas` below `total`.
  explicit Admision(Limites l, std::chrono::seconds intervalo = std::chrono::seconds(60));

  // Replaces the partners' addresses (set-ups already counted keep the kind
  // they were counted with).
  void FijarSocios(Socios s);
  bool EsSocio(const std::string& ip) const;

  // How the first exchange of a set-up stands, judged on the bytes come so
  // far as its reader judges them.
  enum class Juicio {
    Falta,     // incomplete: its form needs more bytes
    Valido,    // whole and valid: it keeps its place
    Invalido,  // its reader refuses it: it goes first
  };
  // The passes over the set-ups, in order, for a newcomer that finds no
  // place: first only those already invalid may be closed, then those
  // still incomplete too.
  enum class Pasada { Invalidas, Incompletas };
  // Whether a set-up judged `j` may be closed in pass `p` (one handed on
  // never may).
  static bool Cerrable(Juicio j, Pasada p) {
    return j == Juicio::Invalido || (j == Juicio::Falta && p == Pasada::Incompletas);
  }

  // Closes the set-up `victima` for a newcomer when, not yet handed on, it
  // is Cerrable in pass `p`: true when it closed it. Called without the
  // admission's lock held.
  using Cerrar = std::function<bool(uint64_t victima, Pasada p)>;

  // One call from `ip`, known to the caller as `id` (unique among those
  // counted, and growing: the order of the ids is the order of arrival).
  // `hay_entrada`: the connection table has a free entry for it; without
  // one the call is admitted only in another's place. On `desalojo` the
  // victim no longer counts: with `cerrar`, it has closed it (asked first
  // for the invalid set-ups in order, then for the incomplete ones);
  // without, the caller closes it.
  Decision Entrar(const std::string& ip, uint64_t id, bool hay_entrada, const Cerrar& cerrar = nullptr);
  // The first exchange of `id` is complete and its connection goes on (a
  // call handed on, a probe being answered). A partner's place is given
  // back, and so is every place while no partner is known; an address no
  // session names keeps it as a held entry until Salir(id): it counts
  // against that address's `por_direccion` and the others' share as a
  // set-up does, but is never closed for a newcomer. So such an address
  // never holds, in any state, the entries kept for the partners.
  // True when it is held.
  bool Retener(uint64_t id);
  // Gives back the place of `id` (its connection ended, or its first
  // exchange is complete and it is not held); nothing when it is not
  // counted (it was closed for another already).
  void Salir(uint64_t id);

  int EnCurso() const;
  int EnCurso(const std::string& ip) const;
  // Held entries (Retener) in all, and of `ip`.
  int Retenidas() const;
  int Retenidas(const std::string& ip) const;
  Limites Topes() const { return lim_; }

  // The flood report to log now, or "": at the first refusal or closing
  // after a quiet interval, then at most once an interval while they go on.
  // It names the addresses holding the most places (their set-ups, and the
  // calls refused and closed since the previous report) and how many other
  // addresses took part; the places kept for partners, when the limits keep
  // any. The counts of addresses with nothing in course are dropped with
  // each report, so a user asks for it after every refusal or closing.
  std::string Informe(Reloj::time_point ahora = Reloj::now());

 private:
  struct Llamada {
    std::string ip;
    bool socio = false;
  };
  struct PorDireccion {
    int n = 0;
    int retenidas = 0;            // held entries past their set-up (Retener)
    std::set<uint64_t> en_curso;  // ids in arrival order
    bool socio = false;
    long rechazadas = 0;  // since the last report
    long cerradas = 0;
  };
  // The set-up to close for a newcomer that finds no place, passing over
  // those `excluidas`; 0 when none may be.
  uint64_t Victima(bool para_socio, const std::set<uint64_t>& excluidas) const;
  void Quitar(std::map<uint64_t, Llamada>::iterator it);
  // Drops the address's counts when nothing of it is left (mutex held).
  void Limpiar(std::map<std::string, PorDireccion>::iterator d);
  void Evento() { ++eventos_; }

  const Limites lim_;
  const std::chrono::seconds intervalo_;
  mutable std::mutex m_;
  Socios socios_;
  std::map<uint64_t, Llamada> llamadas_;
  std::map<uint64_t, std::string> retenidas_;  // held entries by id: their addresses
  std::map<std::string, PorDireccion> dir_;
  int de_socios_ = 0;
  // Report state: events since the last line, when it was written.
  long eventos_ = 0;
  long rechazadas_otras_ = 0;  // of addresses beyond those counted one by one
  bool informado_ = false;
  Reloj::time_point ultimo_informe_{};
};

}  // namespace red
