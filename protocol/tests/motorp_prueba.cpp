// motorp_prueba: the engine with ftam_mon replaced by a probe that prints
// every signal it receives and answers from the rules of QVN_PRUEBA_GUION,
// for tests against real processes. Rules, separated by ';':
//   <input signal> <output signal> [campo=valor ...]
// The output takes the input's session (and presentation, PId) and then the
// fields given: codigo, letra, valor, presentacion, texto, repetir (that
// many outputs, codigo counting up from its value).
// Each input is printed as "IN <signal> sesion=<s> ..." on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/motor.h"
#include "protocol/quirvenp.h"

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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Regla> reglas = LeerGuion(std::getenv("QVN_PRUEBA_GUION"));
  return MotorMain(argc, argv, "motorp_prueba", [reglas](Nucleo& nucleo) {
    nucleo.SustituirPorSonda(proc::ftam_mon);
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
      }
    };
    nucleo.AlCrearSonda([](Sonda& sonda) { sonda.al_recibir = Respondedor::Responder; });
  });
}
