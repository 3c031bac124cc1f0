/*
 * Reads fixed-width profile records as trimmed strings and answers look-ups over the profile
 * store. The codes SesionPorNombre fills in can be passed to PresentacionPorCodigos, which walks
 * the store record by record to find the carrier. Callers should use the outputs only after a true
 * return.
 */
#include "tools/qvnenlace/perfiles_enlace.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/misc/ascii.h"

namespace qvn::enlace {

namespace {

// The text of a fixed-width field up to its NUL, blanks trimmed.
std::string Campo(const char* campo, size_t ancho) {
  // strnlen stops at the field's width, so a field filled to its last byte with no NUL is not read
  // past its end.
  std::string s(campo, strnlen(campo, ancho));
  const size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return "";
  return s.substr(i, s.find_last_not_of(' ') - i + 1);
}

CodigosSesion CodigosDe(const Perfil_sesion& ps) {
  return {Campo(ps.codigo_local, sizeof ps.codigo_local), Campo(ps.codigo_remoto, sizeof ps.codigo_remoto),
          Campo(ps.aplic, sizeof ps.aplic)};
}

}  // namespace

bool SesionPorNombre(const std::string& nombre, Perfil_sesion* ps, CodigosSesion* codigos) {
  if (nombre.empty() || LeerPerfilSesion(nombre.c_str(), nullptr, ps) != 0) return false;
  *codigos = CodigosDe(*ps);
  return true;
}

bool SesionPorCodigos(const CodigosSesion& codigos, std::string* nombre, Perfil_sesion* ps) {
  if (codigos.local.empty() || codigos.remoto.empty() || codigos.aplic.empty()) return false;
  char n[33] = {};
  if (CodesToSesion(n, codigos.local.c_str(), codigos.remoto.c_str(), codigos.aplic.c_str(), ps) != 0) {
    return false;
  }
  *nombre = Campo(n, sizeof n);
  // n starts zeroed, so if the look-up succeeds but leaves it blank, the name comes from the
  // profile itself.
  if (nombre->empty()) *nombre = Campo(ps->sesion, sizeof ps->sesion);
  return !nombre->empty();
}

bool PresentacionPorCodigos(const CodigosSesion& codigos, std::string* presentacion) {
  RegistroPerfilG reg;
  uint64_t cursor = 0;
  while (BuscarSecPerfilSesionZOP(&reg, &cursor) == 0) {
    if (reg.tipo != kPerfilGPresentacion) continue;
    if (!AsciiIgualSinCaso(Campo(reg.codigo_local, sizeof reg.codigo_local), codigos.local) ||
        !AsciiIgualSinCaso(Campo(reg.codigo_remoto, sizeof reg.codigo_remoto), codigos.remoto)) {
      continue;
    }
    // A count of "02" gives 2; a blank or non-numeric one gives 0, so the record matches nothing.
    // The kMaxAplicQvn bound keeps an oversized count inside aplic_qvn.
    const int n = std::atoi(Campo(reg.num_sesiones_qvn, sizeof reg.num_sesiones_qvn).c_str());
    for (int k = 0; k < n && k < kMaxAplicQvn; ++k) {
      if (AsciiIgualSinCaso(Campo(reg.aplic_qvn[k], sizeof reg.aplic_qvn[k]), codigos.aplic)) {
        *presentacion = Campo(reg.presentacion, sizeof reg.presentacion);
        // The first match ends the scan even when its identifier is blank, which yields false.
        return !presentacion->empty();
      }
    }
  }
  return false;
}

}  // namespace qvn::enlace
