/*
 * Couples two kernels in one thread through a queue of units. A signal that a presentation probe
 * receives is copied, turned into the partner's indication or confirmation and queued; Correr runs
 * both kernels until idle, then takes one unit from the head, asks the script what to do with it
 * and injects it at the other side. Only with an empty queue does virtual time advance. The
 * controller ids that deliveries and Emitir use arrive in Rtse_Id, so Asociar comes before Emitir,
 * and Emitir before the Correr that carries the transfer. The remaining functions build the
 * emission buffer, apply the resume rule and compare the two files.
 */
#include "protocol/rtse/tests/pareja.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "common/testkit/testkit.h"
#include "platform/utiles/ficheros.h"

namespace rtse_prueba {

namespace {

// The unit a request or response becomes at the partner, and whether it
// reaches the partner's sending controller.
struct Mapa {
  int de, a;
  bool a_emisor;
};
// Looked up by the type that leaves a side; a type with no row is not carried. The capability data
// pair has no row because its target depends on who sent it, which AlRecibirPres works out.
const Mapa kMapa[] = {
    {sig::P_Activ_Send_Start_req::id, sig::P_Activ_Send_Start_ind::id, false},
    {sig::P_Activ_Send_Start_res::id, sig::P_Activ_Send_Start_con::id, true},
    {sig::P_Data_req::id, sig::P_Data_ind::id, false},
    {sig::P_Sync_Minor_req::id, sig::P_Sync_Minor_ind::id, false},
    {sig::P_Sync_Minor_res::id, sig::P_Sync_Minor_con::id, true},
    {sig::P_Activ_Send_End_req::id, sig::P_Activ_Send_End_ind::id, false},
    {sig::P_Activ_Send_End_res::id, sig::P_Activ_Send_End_con::id, true},
    {sig::P_Activ_Send_Abort_req::id, sig::P_Activ_Send_Abort_ind::id, false},
    {sig::P_Activ_Receive_Abort_req::id, sig::P_Activ_Receive_Abort_ind::id, true},
    {sig::P_Activ_Receive_Start_req::id, sig::P_Activ_Receive_Start_ind::id, true},
    {sig::P_Typed_Data_req::id, sig::P_Typed_Data_ind::id, false},
    {sig::P_Expedited_Data_req::id, sig::P_Expedited_Data_ind::id, false},
    {sig::P_Expedited_Data_res::id, sig::P_Expedited_Data_con::id, false},
};

}  // namespace

// The pointers are borrowed from the side's kit, so they must not be used after Caer has replaced
// that kit.
std::vector<const Senal*> Lado::Salidas(int tipo) const {
  std::vector<const Senal*> r;
  for (const auto& s : kit->entorno.salidas)
    if (s->tipo == tipo) r.push_back(s.get());
  return r;
}

Pareja::Pareja(const std::string& dir_a, const std::string& dir_b, int32_t bloque, int32_t longitud) {
  dir_[0] = dir_a;
  dir_[1] = dir_b;
  // Both sides use this one profile, with the same local and remote codes. Their buffer files
  // differ by directory and by the letter E or R in the path request.
  std::strcpy(perfil.sesion, "SESION1");
  std::strcpy(perfil.codigo_local, "000000001");
  std::strcpy(perfil.codigo_remoto, "000000002");
  std::strcpy(perfil.aplic, "APLIC1");
  perfil.bloque_emision = bloque;
  perfil.time_out[0] = 30;
  perfil.timeout_sincronizacion[0] = 20;
  perfil.reintentos = 2;
  perfil.num_version = 52;
  perfil.longitud_tampon = longitud;
  Montar(0);
  Montar(1);
}

// Used for the first start and again by Caer. Settings and the local profile go in before Iniciar,
// and the probes are created on the started kernel.
void Pareja::Montar(int n) {
  Lado& l = lado[n];
  l.kit = std::make_unique<KitNucleo>(sistema, 100 + n);
  l.datos = dir_[n];
  l.kit->contexto.directorio_datos = dir_[n];
  l.kit->contexto.ajustes.insert_or_assign(std::string("QVN_AVANCE"), std::string(1, '0'));
  Perfil_local local{};
  local.num_max_sesiones = 10;
  l.kit->perfiles.PonerLocal(local);
  l.kit->Iniciar();
  l.ftam = l.kit->nucleo.CrearSonda();
  l.pres = l.kit->nucleo.CrearSonda();
  // The handlers keep `this`, so the Pareja must stay at the same address while its kernels live.
  l.Ftam()->al_recibir = [this, n](Sonda& so, Senal& s) { AlRecibirFtam(n, so, s); };
  l.Pres()->al_recibir = [this, n](Sonda& so, Senal& s) { AlRecibirPres(n, so, s); };
  // No controllers are known until a Rtse_Id reaches the FTAM probe; ids from an earlier kernel
  // would mean nothing in this one.
  l.emi = l.rec = SDL_NULL;
  l.kit->Correr();
}

std::string Pareja::CrearEmision(int32_t registros, unsigned semilla) {
  total = registros;
  char ruta[kLongRutaTampon];
  TMP_RutaEn(dir_[0].c_str(), perfil.codigo_local, perfil.codigo_remoto, perfil.aplic, 'E', ruta, sizeof ruta);
  ruta_emision = ruta;
  CrearTampon(ruta_emision, registros, perfil.longitud_tampon, semilla);
  return ruta_emision;
}

// The same seed gives the same bytes, so a failing run can be repeated. A failed ASSERT leaves
// only this function: the caller goes on without a buffer.
void CrearTampon(const std::string& ruta, int32_t total, int32_t longitud, unsigned semilla) {
  FILE* f = xAbrirTamponR(Contexto{}, 1, ruta.c_str());
  ASSERT_NE(f, nullptr) << ruta;
  Control_tampon c;
  TMP_NuevoRegistroControl(&c);
  c.longitud = longitud;
  c.total = total;
  c.marca = 'F';
  c.cargado = 'C';
  EscribirRegistroControl(f, &c);
  std::mt19937 azar(semilla);
  Resto_tampon r{};
  for (int32_t i = 1; i <= total; ++i) {
    r.longitud = longitud;
    // Twelve bytes of each record belong to its number, so a length of 100 takes 88 random
    // letters.
    for (int32_t k = 0; k < r.longitud - 12; ++k) r.datos[k] = static_cast<unsigned char>('A' + azar() % 26);
    EscribirRegistroTampon(f, i, &r);
  }
  FileClose(f);
}

void Pareja::AlRecibirFtam(int n, Sonda& sonda, Senal& s) {
  Lado& l = lado[n];
  if (s.tipo == sig::Rtse_Id::id) {
    const T_Rtse_Id& id = Param<sig::Rtse_Id>(s);
    l.emi = id.emisor;
    l.rec = id.receptor;
  } else if (s.tipo == sig::ECP_ind::id) {
    ReanudarComoFtam(sonda, l.kit->contexto, perfil, l.rec, s);
  }
}

void ReanudarComoFtam(Sonda& sonda, const Contexto& ctx, const Perfil_sesion& perfil, SDL_PId rec,
                      const Senal& s) {
  // The sender resumes after the records this side has confirmed, when its
  // buffer is the same one.
  auto res = xGetSignal<sig::ECP_res>();
  // The answer starts as a copy of the indication; `suyo` below refers into that copy, so what is
  // written there travels back to the sender.
  res->param.scx = Param<sig::ECP_ind>(s);
  Control_tampon local;
  char ruta[kLongRutaTampon];
  if (xLeerControlTamponR(ctx, perfil, ruta, sizeof ruta, &local) == 0) {
    auto edr = xGetSignal<sig::EDR_req>();
    edr->param = T_FinActividad{3, 3};
    sonda.Enviar(std::move(edr), rec);
    return;
  }
  Control_tampon& suyo = res->param.scx.control;
  // A zero total or zero confirmed count is no evidence of another buffer. A local total of 120
  // against an incoming 200 is a mismatch; with equal totals, the creation date and time decide,
  // but only once something has been confirmed.
  bool otro = (local.total != 0 && local.total != suyo.total) ||
              (local.confirmados != 0 &&
               (local.fecha_creacion != suyo.fecha_creacion || local.hora_creacion != suyo.hora_creacion));
  if (otro) {
    local.confirmados = 0;
    unlink(ruta);
  }
  // This count tells the sender where to resume: 50 means that record 51 is next, and 0 starts
  // from the beginning.
  suyo.confirmados = local.confirmados;
  suyo.longitud = local.longitud;
  std::memcpy(suyo.IDTransmision, local.IDTransmision, sizeof suyo.IDTransmision);
  std::snprintf(res->param.ruta, sizeof res->param.ruta, "%s", ruta);
  sonda.Enviar(std::move(res), rec);
}

void Pareja::AlRecibirPres(int n, Sonda& sonda, Senal& s) {
  if (s.tipo == sig::Rtse_Id::id) return;
  // Only side A's data requests are answered with P_Data_Ready. With value 0 the record is neither
  // queued nor listed in `enviados`; otherwise the answer goes first and the unit follows.
  if (s.tipo == sig::P_Data_req::id && n == 0) {
    const int32_t numero = Param<sig::P_Data_req>(s).numero;
    const int32_t valor = listo ? listo(numero) : 1;
    auto r = xGetSignal<sig::P_Data_Ready>();
    r->param.valor = valor;
    sonda.Enviar(std::move(r), s.sender);
    if (valor == 0) return;  // the unit did not go out
    enviados.push_back(numero);
  }
  for (const Mapa& m : kMapa) {
    if (m.de != s.tipo) continue;
    Unidad u;
    u.destino = 1 - n;
    u.a_emisor = m.a_emisor;
    u.numero = ++unidades;
    // The copy keeps the request's parameters and only its type changes, so both signals of a row
    // must have the same parameter layout.
    u.senal = s.Copia();
    u.senal->tipo = m.a;
    tipos.push_back(sig::Nombre(m.de));
    cable.push_back(std::move(u));
    return;
  }
  if (s.tipo == sig::P_Capability_Data_req::id || s.tipo == sig::P_Capability_Data_res::id) {
    Unidad u;
    u.destino = 1 - n;
    // A query goes to the partner's other side; its answer comes back to
    // the side that asked.
    u.a_emisor = !(s.sender == lado[n].emi);
    u.numero = ++unidades;
    u.senal = s.Copia();
    u.senal->tipo = s.tipo == sig::P_Capability_Data_req::id ? sig::P_Capability_Data_ind::id
                                                              : sig::P_Capability_Data_con::id;
    tipos.push_back(sig::Nombre(s.tipo));
    cable.push_back(std::move(u));
  }
}

bool Pareja::Entregar() {
  Unidad u = std::move(cable.front());
  cable.pop_front();
  Accion a = guion ? guion(u) : Accion::kEntregar;
  switch (a) {
    case Accion::kCortar:
      // The unit in hand is lost, while those behind it stay queued until Cortar or Caer empties
      // the wire.
      cortado_ = true;
      return false;
    case Accion::kPerder:
      return true;
    case Accion::kRetrasar: {
      // With `retraso` 3 and five units waiting, three overtake this one; with fewer waiting it
      // goes last. The script sees it again at the head, so it must not delay the same unit
      // forever.
      size_t pos = std::min(cable.size(), static_cast<size_t>(retraso));
      cable.insert(cable.begin() + static_cast<long>(pos), std::move(u));
      // A delayed unit is delivered when it reaches the head again.
      return true;
    }
    // The original is delivered now and the copy is next in line under the same number. The script
    // is asked about the copy too, and must answer something else then or the duplicates never
    // end.
    case Accion::kDuplicar: {
      Unidad copia;
      copia.destino = u.destino;
      copia.a_emisor = u.a_emisor;
      copia.numero = u.numero;
      copia.senal = u.senal->Copia();
      cable.push_front(std::move(copia));
      break;
    }
    case Accion::kEntregar:
      break;
  }
  Lado& l = lado[u.destino];
  // The target is resolved at delivery, not when the unit was queued, so it is the controller the
  // side has at that moment.
  SDL_PId destino = u.a_emisor ? l.emi : l.rec;
  l.kit->nucleo.Inyectar(std::move(u.senal), destino, l.pres, proc::pres_ctl);
  return true;
}

bool Pareja::Correr(bool con_tiempo) {
  cortado_ = false;
  // The limit turns an endless exchange, or a timer that keeps rearming, into a test failure
  // instead of a hang.
  for (int vueltas = 0; vueltas < 1000000; ++vueltas) {
    lado[0].kit->Correr();
    lado[1].kit->Correr();
    if (!cable.empty()) {
      if (!Entregar()) return true;
      continue;
    }
    // Idle: both clocks move to the earliest timer.
    if (!con_tiempo) return false;
    // -1 means no timer found yet. Each wait is measured on that side's own clock, overdue ones
    // count as 0, and both clocks advance by the smallest: waits of 20 s and 30 s move both by 20
    // s.
    int64_t espera = -1;
    for (const Lado& l : lado) {
      SDL_Time t;
      if (!l.kit->nucleo.ProximoTimer(&t)) continue;
      int64_t falta = t.ns - l.kit->reloj.Ahora().ns;
      if (falta < 0) falta = 0;
      if (espera < 0 || falta < espera) espera = falta;
    }
    if (espera < 0) return false;
    for (Lado& l : lado) l.kit->reloj.Avanzar(SDL_Duration{espera});
  }
  ADD_FAILURE() << "the pair did not settle";
  return false;
}

void Pareja::Asociar() {
  for (Lado& l : lado) {
    auto s = xGetSignal<sig::AA_Estab>();
    s->param.perfil = perfil;
    s->param.ftam = l.ftam;
    s->param.presentacion = l.pres;
    l.kit->nucleo.Inyectar(std::move(s), l.kit->nucleo.FirstPId(proc::rtse_mon), SDL_NULL, proc::acse_ctl);
    l.kit->Correr();
  }
}

void Pareja::Emitir(int32_t numero_emision) {
  auto s = xGetSignal<sig::ECP_req>();
  std::snprintf(s->param.ruta, sizeof s->param.ruta, "%s", ruta_emision.c_str());
  s->param.ecp.sesion.asignar(perfil.sesion, sizeof perfil.sesion);
  s->param.numero = numero_emision;
  // This only queues the request; nothing moves until Correr.
  lado[0].kit->nucleo.Inyectar(std::move(s), lado[0].emi, lado[0].ftam, proc::ftam_ctl);
}

void Pareja::Cortar() {
  cable.clear();
  for (Lado& l : lado) {
    auto s = xGetSignal<sig::AA_Abort>();
    s->param.asignar(perfil.sesion, sizeof perfil.sesion);
    l.kit->nucleo.Inyectar(std::move(s), l.kit->nucleo.FirstPId(proc::rtse_mon), SDL_NULL, proc::acse_ctl);
    l.kit->Correr();
  }
}

void Pareja::Caer(int n) {
  cable.clear();
  // The old kernel is destroyed before Montar builds its successor, so two never share the
  // directory. Its probes go with it, so Finales for this side starts again from nothing.
  lado[n].kit.reset();
  Montar(n);
  auto s = xGetSignal<sig::AA_Abort>();
  s->param.asignar(perfil.sesion, sizeof perfil.sesion);
  Lado& otro = lado[1 - n];
  otro.kit->nucleo.Inyectar(std::move(s), otro.kit->nucleo.FirstPId(proc::rtse_mon), SDL_NULL, proc::acse_ctl);
  otro.kit->Correr();
}

std::vector<int32_t> Pareja::Finales(int n) const { return FinalesDe(lado[n].Ftam(), n == 0); }

std::vector<int32_t> FinalesDe(const Sonda* f, bool emisor) {
  std::vector<int32_t> r;
  if (f == nullptr) return r;
  const int tipo = emisor ? sig::A_Activ_Send_End::id : sig::A_Activ_Receive_End::id;
  for (const auto& s : f->recibidas) {
    if (s->tipo != tipo) continue;
    r.push_back(static_cast<const SenalCon<T_FinActividad>&>(*s).param.codigo);
  }
  return r;
}

std::string Pareja::RutaB() const {
  char ruta[kLongRutaTampon];
  TMP_RutaEn(dir_[1].c_str(), perfil.codigo_local, perfil.codigo_remoto, perfil.aplic, 'R', ruta, sizeof ruta);
  return ruta;
}

Control_tampon LeerControlDe(const std::string& ruta) {
  // A file that cannot be opened yields this zeroed record, which reads as nothing confirmed and
  // not complete.
  Control_tampon c{};
  FILE* f = AbrirFicheroTampon(ruta.c_str());
  if (f != nullptr) {
    LeerRegistroControl(f, &c);
    FileClose(f);
  }
  return c;
}

Control_tampon Pareja::ControlA() const { return LeerControlDe(ruta_emision); }
Control_tampon Pareja::ControlB() const { return LeerControlDe(RutaB()); }

std::string Pareja::Identicos() const {
  return TamponesIdenticos(ruta_emision, RutaB(), total, perfil.longitud_tampon);
}

std::string TamponesIdenticos(const std::string& ruta_a, const std::string& ruta_b, int32_t total, int32_t longitud) {
  const std::string a = qvn::test::ReadFile(ruta_a);
  const std::string b = qvn::test::ReadFile(ruta_b);
  const size_t L = static_cast<size_t>(longitud);
  // The control record takes the first 132 bytes: 120 records of 100 bytes make 12,132.
  const size_t esperado = 132 + static_cast<size_t>(total) * L;
  char t[160];
  if (b.size() != esperado) {
    std::snprintf(t, sizeof t, "B holds %zu bytes, not %zu", b.size(), esperado);
    return t;
  }
  // The size check comes first because compare throws when its start lies past the end. Control
  // records are left out of the byte comparison and checked by field below; comparing to the end
  // also catches an A file of another length.
  if (a.size() < 132 || a.compare(132, std::string::npos, b, 132, std::string::npos) != 0) return "records differ";
  const Control_tampon ca = LeerControlDe(ruta_a), cb = LeerControlDe(ruta_b);
  if (ca.completo != 'S' || ca.confirmados != total) {
    std::snprintf(t, sizeof t, "A's control record: state %c confirmed %d", ca.completo, ca.confirmados);
    return t;
  }
  if (cb.completo != 'S' || cb.confirmados != total || cb.cargado != 'C') {
    std::snprintf(t, sizeof t, "B's control record: state %c confirmed %d mark %c", cb.completo, cb.confirmados,
                  cb.cargado);
    return t;
  }
  return "";
}

}  // namespace rtse_prueba
