/*
 * Builds two complete protocol stacks, one per key-store side, and drives them with side 0 as the
 * caller. Montar has to come first, because it creates the harness, stores both profiles and
 * installs the FTAM probes that the other methods address. Asociar then lets each probe learn its
 * RTSE pair through Rtse_Id, CrearEmision prepares the source file, and Emitir injects the request
 * into side 0's sending half of that pair. Identicos compares the two files afterwards.
 */
#include "protocol/acse/tests/dos_motores.h"

#include <cstdio>
#include <filesystem>
#include <cstring>

#include "protocol/acse/acse.h"
#include "protocol/rtse/rtse.h"
#include "protocol/rtse/tests/pareja.h"

namespace motores_prueba {

// A test may call this again for another mode: the buffer directories are emptied and a fresh
// harness replaces the previous one with its engines, profiles and probes.
void DosMotores::Montar(const std::function<void(Perfil_sesion&, int)>& ajuste) {
  // Buffer files of an earlier run are gone: each run starts from nothing.
  for (const std::string& d : {a_.dir, b_.dir}) std::filesystem::remove_all(d + "/tmp");
  arnes = std::make_unique<transporte_prueba::Arnes>(a_.dir, false);
  arnes->antes_de_correr = [this](int i) { Usar(i == 0 ? a_ : b_); };
  arnes->Sesion(kSesion, pres_prueba::kAplic, 0, pres_prueba::kCodigoA, pres_prueba::kCodigoB);
  for (int i = 0; i < 2; ++i) {
    transporte_prueba::Lado& l = *arnes->lado[i];
    l.contexto.directorio_datos = i == 0 ? a_.dir : b_.dir;
    Perfil_sesion p = arnes->Perfil(i, kSesion);
    p.extremo_llamante = 'X';
    p.llamada_automatica = 'S';
    p.longitud_tampon = kLongitud;
    p.bloque_emision = 50;
    p.reintentos = 0;
    p.time_out[0] = 30;
    p.timeout_sincronizacion[0] = 20;
    p.hora_inicio = 0;
    p.hora_fin = 235959;
    std::strcpy(p.label_clave_local, i == 0 ? pres_prueba::kLabelAB : pres_prueba::kLabelBA);
    std::strcpy(p.label_clave_remota, i == 0 ? pres_prueba::kLabelBA : pres_prueba::kLabelAB);
    if (ajuste) ajuste(p, i);
    l.perfiles.PonerSesion(p);
    Nucleo& n = l.nucleo;
    n.SustituirPorSonda(proc::ftam_mon);
    n.AlCrearSonda([this, i](Sonda& s) {
      s.al_recibir = [this, i](Sonda& yo, Senal& e) {
        if (EsSenal<sig::A_Assoc_ind>(e)) {
          auto r = xGetSignal<sig::A_Assoc_res>();
          r->param.pid = yo.SELF;
          yo.Enviar(std::move(r), Param<sig::A_Assoc_ind>(e).pid);
        } else if (EsSenal<sig::Rtse_Id>(e)) {
          emi[i] = Param<sig::Rtse_Id>(e).emisor;
          rec[i] = Param<sig::Rtse_Id>(e).receptor;
        } else if (EsSenal<sig::ECP_ind>(e)) {
          // rec[i] comes from an earlier Rtse_Id, so the resume step depends on the association
          // having reported its pair before an activity arrives.
          rtse_prueba::ReanudarComoFtam(yo, arnes->lado[i]->contexto, arnes->Perfil(i, kSesion), rec[i], e);
        }
      };
    });
  }
  arnes->Iniciar();
}

void DosMotores::Cripto(Perfil_sesion& p, int i, const ModoCripto& m) {
  p.version_cripto = m.cripto;
  p.autenticacion = m.autenticacion;
  p.confidencialidad = m.confidencialidad;
  pres_prueba::Lado& l = i == 0 ? a_ : b_;
  if (m.cripto == PS_CRIPTO_V22) {
    Ranura(l, i == 0 ? pres_prueba::kDes22 : pres_prueba::kDes22Otra, p.clave_emision);
    Ranura(l, i == 0 ? pres_prueba::kDes22Otra : pres_prueba::kDes22, p.clave_recepcion);
    std::memcpy(p.clave_kek, l.perfil.clave_kek, 8);
  }
  // One call places the key files of both sides, so it runs for side 0 only. The sides use
  // neighbouring sets: rsa 2 gives set 2 to A and set 3 to B.
  if (m.rsa >= 0 && i == 0) ClavesRsa(m.rsa, m.rsa + 1);
}

Sonda* DosMotores::Ftam(int i) const {
  Nucleo& n = arnes->lado[i]->nucleo;
  return n.Instancia<Sonda>(n.FirstPId(proc::ftam_mon));
}

// The request is injected from outside the engines' own run, so side 0's stores are selected by
// hand first; the harness hook takes over the switching once Correr runs the engines.
void DosMotores::Asociar(SDL_Duration hasta) {
  Usar(a_);
  Nucleo& n = arnes->lado[0]->nucleo;
  auto r = xGetSignal<sig::A_Assoc_req>();
  r->param.perfil = arnes->Perfil(0, kSesion);
  const SDL_PId ftam = n.FirstPId(proc::ftam_mon);
  r->param.pid = ftam;
  n.Inyectar(std::move(r), n.FirstPId(proc::acse_mon), ftam, proc::ftam_ctl);
  arnes->Correr(true, hasta);
}

bool DosMotores::Asociada() const {
  for (int i = 0; i < 2; ++i) {
    // A controller that does not exist, as after a refusal, counts as not associated.
    AcseCtl* c = arnes->lado[i]->Controlador<AcseCtl>(proc::acse_ctl, kSesion);
    if (c == nullptr || c->estado() != AcseCtl::ASOCIADO) return false;
  }
  return true;
}

void DosMotores::CrearEmision(int32_t registros, unsigned semilla) {
  total = registros;
  const Perfil_sesion p = arnes->Perfil(0, kSesion);
  char ruta[kLongRutaTampon];
  TMP_RutaEn(a_.dir.c_str(), p.codigo_local, p.codigo_remoto, p.aplic, 'E', ruta, sizeof ruta);
  ruta_emision = ruta;
  rtse_prueba::CrearTampon(ruta_emision, registros, p.longitud_tampon, semilla);
}

// Needs emi[0] from a completed Asociar and ruta_emision from CrearEmision; without them the
// request has neither a destination nor a file.
void DosMotores::Emitir(SDL_Duration hasta) {
  Usar(a_);
  Nucleo& n = arnes->lado[0]->nucleo;
  auto s = xGetSignal<sig::ECP_req>();
  std::snprintf(s->param.ruta, sizeof s->param.ruta, "%s", ruta_emision.c_str());
  s->param.ecp.sesion.asignar(kSesion, sizeof kSesion);
  s->param.numero = 7;
  n.Inyectar(std::move(s), emi[0], n.FirstPId(proc::ftam_mon), proc::ftam_ctl);
  arnes->Correr(true, hasta);
}

std::vector<int32_t> DosMotores::Finales(int i) const { return rtse_prueba::FinalesDe(Ftam(i), i == 0); }

std::string DosMotores::RutaB() const {
  const Perfil_sesion p = arnes->Perfil(1, kSesion);
  char ruta[kLongRutaTampon];
  TMP_RutaEn(b_.dir.c_str(), p.codigo_local, p.codigo_remoto, p.aplic, 'R', ruta, sizeof ruta);
  return ruta;
}

std::string DosMotores::Identicos() const {
  return rtse_prueba::TamponesIdenticos(ruta_emision, RutaB(), total, arnes->Perfil(0, kSesion).longitud_tampon);
}

}  // namespace motores_prueba
