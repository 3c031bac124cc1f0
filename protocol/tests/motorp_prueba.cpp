// motorp_prueba: the engine with ftam_mon replaced by a probe that prints
// every signal it receives and answers from the rules of QVN_PRUEBA_GUION,
// for tests against real processes. Rules, separated by ';':
//   <input signal> <output signal> [campo=valor ...]
// The output takes the input's session (and presentation, PId) and then the
// fields given: codigo, letra, valor, presentacion, texto, repetir (that
// many outputs, codigo counting up from its value).
// Each input is printed as "IN <signal> sesion=<s> ..." on standard output.
//
// With QVN_PRUEBA_SESION set, the session layer's stand-in (SesionSonda)
// plays sess_mon and sess_ctl over the real transport layer, driven by the
// control messages that reach ftam_mon: E00 opens the session's transport
// connection (profile from the store, next connection identifier), EOP with
// the text "U <PDU> <body length> [<count> [<seed>]]" sends units, E11
// disconnects. Every input of the stand-in is printed as "SES <event>" and
// reported to the menus as an EOI text (code 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/motor.h"
#include "protocol/quirvenp.h"
#include "protocol/soporte/pdu.h"
#include "protocol/transporte/prueba/sonda_sesion.h"

namespace {

struct Regla {
  std::string entrada;
  std::string salida;
  std::map<std::string, std::string> campos;
};

std::vector<Regla> LeerGuion(const char* texto) {
  std::vector<Regla> reglas;
  if (texto == nullptr) return reglas;
  std::stringstream todo(texto);
  std::string linea;
  while (std::getline(todo, linea, ';')) {
    std::istringstream in(linea);
    Regla r;
    if (!(in >> r.entrada >> r.salida)) continue;
    for (std::string c; in >> c;) {
      auto igual = c.find('=');
      if (igual != std::string::npos) r.campos[c.substr(0, igual)] = c.substr(igual + 1);
    }
    reglas.push_back(r);
  }
  return reglas;
}

// Session, presentation and PId of an input record, as far as it has them.
struct Datos {
  Session_Type sesion{};
  Session_Type presentacion{};
  SDL_PId pid = SDL_NULL;
};

Datos Describir(const Senal& s, std::string* linea) {
  Datos d;
  char buf[512];
  const char* nombre = sig::Nombre(s.tipo);
  switch (s.tipo) {
    case sig::k_A1R:
    case sig::k_A2R:
    case sig::k_A3R:
    case sig::k_A4R:
    case sig::k_A8R: {
      const T_AXR& r = static_cast<const SenalCon<T_AXR>&>(s).param;
      d.sesion = r.sesion;
      d.presentacion = r.presentacion;
      std::snprintf(buf, sizeof buf, "IN %s sesion=%s presentacion=%s resultado=%d numero=%d id=%.32s", nombre,
                    r.sesion.c_str(), r.presentacion.c_str(), r.resultado, r.numero, r.id_transmision);
      break;
    }
    case sig::k_TACK:
    case sig::k_ACK: {
      const T_ACK& a = static_cast<const SenalCon<T_ACK>&>(s).param;
      d.sesion = a.sesion;
      d.presentacion = a.presentacion;
      std::snprintf(buf, sizeof buf, "IN %s sesion=%s presentacion=%s letra=%d", nombre, a.sesion.c_str(),
                    a.presentacion.c_str(), static_cast<unsigned char>(a.letra));
      break;
    }
    case sig::k_E00: {
      const T_SesionPId& e = static_cast<const SenalCon<T_SesionPId>&>(s).param;
      d.sesion = e.sesion;
      d.pid = e.pid;
      std::snprintf(buf, sizeof buf, "IN %s sesion=%s pid=%lld.%lld", nombre, e.sesion.c_str(),
                    static_cast<long long>(e.pid.nodo), static_cast<long long>(e.pid.referencia));
      break;
    }
    case sig::k_EOP: {
      const T_EOP& e = static_cast<const SenalCon<T_EOP>&>(s).param;
      d.sesion = e.sesion;
      std::snprintf(buf, sizeof buf, "IN %s sesion=%s texto=%.60s", nombre, e.sesion.c_str(), e.texto);
      break;
    }
    case sig::k_E11:
    case sig::k_EPE:
    case sig::k_ECP:
    case sig::k_EDP:
    case sig::k_ECR:
    case sig::k_EPR:
    case sig::k_EDR: {
      const T_SesionFlag& f = static_cast<const SenalCon<T_SesionFlag>&>(s).param;
      d.sesion = f.sesion;
      std::snprintf(buf, sizeof buf, "IN %s sesion=%s flag=%d", nombre, f.sesion.c_str(), f.flag);
      break;
    }
    default:
      std::snprintf(buf, sizeof buf, "IN %s", nombre);
      break;
  }
  *linea = buf;
  return d;
}

std::string Campo(const Regla& r, const char* nombre, const std::string& defecto = "") {
  auto it = r.campos.find(nombre);
  return it == r.campos.end() ? defecto : it->second;
}

// The output signal of a rule for the input data, or null for a name the
// probe cannot build.
std::unique_ptr<Senal> Construir(const Regla& r, const Datos& d, int codigo) {
  Session_Type pres = d.presentacion;
  if (!Campo(r, "presentacion").empty()) pres.asignar(Campo(r, "presentacion").c_str());
  const std::string letra = Campo(r, "letra");
  const std::string texto = Campo(r, "texto");
  auto axp = [&](auto def) -> std::unique_ptr<Senal> {
    auto s = xGetSignal<decltype(def)>();
    s->param.sesion = d.sesion;
    s->param.presentacion = pres;
    s->param.letra = letra.empty() ? 0 : letra[0];
    s->param.codigo = codigo;
    return s;
  };
  auto ack = [&](auto def) -> std::unique_ptr<Senal> {
    auto s = xGetSignal<decltype(def)>();
    s->param.sesion = d.sesion;
    s->param.presentacion = pres;
    s->param.letra = static_cast<char>(codigo);
    return s;
  };
  if (r.salida == "A1P") return axp(sig::A1P{});
  if (r.salida == "A2P") return axp(sig::A2P{});
  if (r.salida == "A3P") return axp(sig::A3P{});
  if (r.salida == "A4P") return axp(sig::A4P{});
  if (r.salida == "A7I") return axp(sig::A7I{});
  if (r.salida == "TACK") return ack(sig::TACK{});
  if (r.salida == "ACK") return ack(sig::ACK{});
  if (r.salida == "E00_res") {
    auto s = xGetSignal<sig::E00_res>();
    s->param.sesion = d.sesion;
    s->param.valor = std::atoi(Campo(r, "valor", "0").c_str());
    s->param.pid = d.pid;
    return s;
  }
  if (r.salida == "EOI") {
    auto s = xGetSignal<sig::EOI>();
    s->param.sesion = d.sesion;
    s->param.codigo = codigo;
    std::strncpy(s->param.texto, texto.c_str(), sizeof s->param.texto - 1);
    return s;
  }
  if (r.salida == "EOP") {
    auto s = xGetSignal<sig::EOP>();
    s->param.sesion = d.sesion;
    std::strncpy(s->param.texto, texto.c_str(), sizeof s->param.texto - 1);
    return s;
  }
  return nullptr;
}

// The session layer's stand-in and the identifiers of its outgoing calls.
std::unique_ptr<transporte_prueba::SesionSonda> g_sesion;
int32_t g_siguiente_id = 0;

void Informar(const transporte_prueba::Evento& e) {
  const std::string t = e.Texto();
  std::printf("SES %s\n", t.c_str());
  std::fflush(stdout);
  auto eoi = xGetSignal<sig::EOI>();
  eoi->param.sesion = e.sesion;
  std::strncpy(eoi->param.texto, t.c_str(), sizeof eoi->param.texto - 1);
  g_sesion->sonda->Enviar(std::move(eoi));
}

// E00, EOP "U ..." and E11 for the stand-in.
void Controlar(Sonda& sonda, const Senal& s, const Datos& d) {
  if (s.tipo == sig::k_E00) {
    Perfil_sesion p{};
    Perfiles* perfiles = sonda.nucleo().contexto().perfiles;
    if (perfiles == nullptr || perfiles->LeerPerfilSesion(d.sesion.c_str(), nullptr, &p) != 0) {
      std::printf("SES sin perfil %s\n", d.sesion.c_str());
      std::fflush(stdout);
      return;
    }
    g_sesion->Conectar(p, g_siguiente_id);
    g_siguiente_id = (g_siguiente_id + 1) % 32768;
  } else if (s.tipo == sig::k_EOP) {
    std::istringstream in(static_cast<const SenalCon<T_EOP>&>(s).param.texto);
    std::string u, letras;
    int32_t largo = 0;
    int n = 1, semilla = 1;
    if (!(in >> u >> letras >> largo) || u != "U") return;
    in >> n >> semilla;
    int pdu = PDU_NINGUNO;
    for (int i = 0; i < kNumPdus; ++i)
      if (letras == LetrasPdu(i)) pdu = i;
    for (int k = 0; k < n; ++k) g_sesion->Unidad(d.sesion, pdu, largo, static_cast<uint8_t>(semilla));
  } else if (s.tipo == sig::k_E11) {
    g_sesion->Desconectar(d.sesion);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Regla> reglas = LeerGuion(std::getenv("QVN_PRUEBA_GUION"));
  const bool con_sesion = std::getenv("QVN_PRUEBA_SESION") != nullptr;
  return MotorMain(argc, argv, "motorp_prueba", [reglas, con_sesion](Nucleo& nucleo) {
    nucleo.SustituirPorSonda(proc::ftam_mon);
    if (con_sesion) {
      g_sesion = std::make_unique<transporte_prueba::SesionSonda>(nucleo, false);
      g_sesion->al_evento = Informar;
    }
    // The probe is created by yInit; its answers are installed on first input.
    static std::vector<Regla> guion;
    guion = reglas;
    struct Respondedor {
      static void Responder(Sonda& sonda, Senal& s) {
        std::string linea;
        Datos d = Describir(s, &linea);
        std::printf("%s\n", linea.c_str());
        std::fflush(stdout);
        for (const Regla& r : guion) {
          if (r.entrada != sig::Nombre(s.tipo)) continue;
          int base = std::atoi(Campo(r, "codigo", "0").c_str());
          int n = std::atoi(Campo(r, "repetir", "1").c_str());
          for (int i = 0; i < n; ++i) {
            auto salida = Construir(r, d, base + i);
            if (salida) sonda.Enviar(std::move(salida));
          }
        }
        if (g_sesion) Controlar(sonda, s, d);
      }
    };
    nucleo.AlCrearSonda([](Sonda& sonda) {
      if (g_sesion && sonda.tipo() == proc::sess_mon) {
        g_sesion->Adoptar(sonda);
        return;
      }
      sonda.al_recibir = Respondedor::Responder;
    });
  });
}
