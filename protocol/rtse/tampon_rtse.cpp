// Buffer-file routines of the protocol system and the restart units.
#include "protocol/rtse/tampon_rtse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/utiles/cadenas.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/ficheros.h"
#include "protocol/soporte/pdu.h"

namespace {

// True when `ruta` holds its NUL within `tamano` bytes.
bool RutaCabe(const char* ruta, size_t tamano) {
  return ruta != nullptr && tamano > 0 && std::memchr(ruta, '\0', tamano) != nullptr;
}

// Makes every missing directory above the file `ruta`, with the mode of the
// directories of data files whatever the umask: they hold payment data.
bool CrearDirectorios(const std::string& ruta) {
  for (size_t pos = ruta.find('/', 1); pos != std::string::npos; pos = ruta.find('/', pos + 1)) {
    const std::string dir = ruta.substr(0, pos);
    if (access(dir.c_str(), F_OK) != 0 && CreateDirDatos(dir.c_str()) == 0) return false;
  }
  return true;
}

// Opens the buffer at `ruta` and reads its control record; closes it.
bool LeerControl(const char* ruta, Control_tampon* control) {
  FILE* f = AbrirFicheroTampon(ruta);
  if (f == nullptr) return false;
  bool leido = LeerRegistroControl(f, control) == TMP_OK;
  FileClose(f);
  return leido;
}

}  // namespace

void IdReinicio(const Control_tampon& control, char id[kLongIdReinicio + 1]) {
  // Each part is cut to its width so that the text is always 14 characters.
  std::snprintf(id, kLongIdReinicio + 1, "%.2u%.6u%.6u", static_cast<unsigned>(control.siglo_creacion) % 100u,
                static_cast<unsigned>(control.fecha_creacion) % 1000000u,
                static_cast<unsigned>(control.hora_creacion) % 1000000u);
}

FILE* xAbrirTamponR(const Contexto& ctx, int crear, const char* ruta, size_t tamano) {
  if (!RutaCabe(ruta, tamano)) return nullptr;
  if (crear != 0 && access(ruta, F_OK) != 0) {
    FILE* f = nullptr;
    if (CrearDirectorios(ruta)) f = TMP_Crea(ruta, nullptr);
    ctx.Log(2, "quirvenp", "[Crear Tampon]:%s\n", ruta);
    return f;
  }
  FILE* f = AbrirFicheroTampon(ruta);
  ctx.Log(2, "quirvenp", "[Abrir Tampon]:%s\n", ruta);
  return f;
}

int xLeerControlTamponR(const Contexto& ctx, const Perfil_sesion& perfil, char* ruta, size_t tamano,
                        Control_tampon* control) {
  if (TMP_RutaEn(ctx.directorio_datos.c_str(), perfil.codigo_local, perfil.codigo_remoto, perfil.aplic, 'R',
                 ruta, tamano) == 0) {
    return 0;
  }
  if (LeerControl(ruta, control)) return 1;
  struct stat st;
  if (stat(ruta, &st) == 0) {
    // A control record that cannot be read holds the buffer back, unless the
    // file is too short for one: its engine died between making the file and
    // writing the record (kill -9, a crash), and a file that short holds no
    // record either. Nothing in it was ever confirmed, so it starts afresh
    // instead of refusing every later resumption.
    if (st.st_size >= fichero_tampon::OFF_PRIMER_REGISTRO) return 0;
    ctx.Log(1, "quirvenp", "[%.33s]:tampon sin registro de control (%lld bytes): se empieza de nuevo\n",
            perfil.sesion, static_cast<long long>(st.st_size));
  }
  ctx.Log(2, "quirvenp", "[%.33s]:TMP_NuevoRegistroControl\n", perfil.sesion);
  TMP_NuevoRegistroControl(control);
  control->longitud = perfil.longitud_tampon;
  return 1;
}

int xLeerControlTamponE(const Contexto& ctx, const Perfil_sesion& perfil, char* ruta, size_t tamano,
                        Control_tampon* control) {
  if (TMP_RutaEn(ctx.directorio_datos.c_str(), perfil.codigo_local, perfil.codigo_remoto, perfil.aplic, 'E',
                 ruta, tamano) == 0) {
    return 0;
  }
  return LeerControl(ruta, control) ? 1 : 0;
}

int xInformarAvance(int paso, const Control_tampon& control, int registros, int* acumulador) {
  if (paso == 0) {
    *acumulador = 0;
    return 1;
  }
  const int64_t umbral = static_cast<int64_t>(paso) * control.total / 100;
  if (*acumulador < umbral) {
    *acumulador += registros;
    return 0;
  }
  *acumulador = 0;
  return 1;
}

int xValidaTid(const Contexto& ctx, Control_tampon* control, const char* tid, const char* sesion) {
  char guardado[sizeof control->IDTransmision + 1] = {};
  std::memcpy(guardado, control->IDTransmision, sizeof control->IDTransmision);
  if (guardado[0] == '\0') {
    std::memset(control->IDTransmision, 0, sizeof control->IDTransmision);
    std::strncpy(control->IDTransmision, tid, sizeof control->IDTransmision - 1);
    ctx.Log(2, "quirvenp", "[%s]:[TID %s]\n", sesion, control->IDTransmision);
    return 1;
  }
  if (std::strncmp(guardado, tid, sizeof control->IDTransmision - 1) == 0) return 1;
  ctx.Log(1, "quirvenp", "[%s]:[Tampon-ID %s][Tid %s]\n", sesion, guardado, tid);
  return 0;
}

int HayTamponSWR(const Contexto& ctx, char id[kLongIdReinicio], const char* ruta, size_t tamano) {
  Control_tampon control;
  if (!RutaCabe(ruta, tamano) || !LeerControl(ruta, &control)) return 0;
  if (control.total != control.confirmados || control.completo != 'S') return 0;
  char texto[kLongIdReinicio + 1];
  IdReinicio(control, texto);
  std::memcpy(id, texto, kLongIdReinicio);
  ctx.Log(2, "quirvenp", "[SWR][IdTampon][%s]\n", texto);
  return 1;
}

void MakeSWR(const T_XMX& xmx, T_SWX* swx) {
  uint8_t datos[sizeof(T_SWX)] = {};
  int32_t n = xmx.unidad.longitud;
  if (n < 0) n = 0;
  if (n > static_cast<int32_t>(sizeof datos)) n = sizeof datos;
  std::memcpy(datos, xmx.unidad.datos, static_cast<size_t>(n));
  std::memset(swx, 0, sizeof *swx);
  swx->marca = static_cast<char>(datos[0]);
  swx->estado = static_cast<char>(datos[1]);
  std::memcpy(swx->id, datos + 2, sizeof swx->id);
  EbcdicToAscii(swx->id, sizeof swx->id);
  char texto[sizeof swx->texto + 1] = {};
  std::memcpy(texto, datos + 16, sizeof swx->texto);
  EbcdicToAscii(texto, sizeof swx->texto);
  StrTrimTrailingBlanks(texto, sizeof swx->texto);
  std::memcpy(swx->texto, texto, sizeof swx->texto);
}

int MakeSWP(const Contexto& ctx, T_XMX* xmx, const char* ruta, size_t tamano) {
  std::memset(xmx->unidad.datos, 0, T_SSDU::kMaxDatos);
  if (xmx->unidad.pdu == PDU_SPC) {
    xmx->unidad.longitud = 2;
    return 1;
  }
  Control_tampon control;
  if (xmx->unidad.pdu != PDU_SWP || !RutaCabe(ruta, tamano) || !LeerControl(ruta, &control)) return 0;
  char texto[kLongIdReinicio + 1];
  IdReinicio(control, texto);
  std::memcpy(xmx->unidad.datos + 2, texto, kLongIdReinicio);
  ctx.Log(2, "quirvenp", "[SWP][IdTampon][%s]\n", texto);
  AsciiToEbcdic(xmx->unidad.datos + 2, kLongIdReinicio);
  xmx->unidad.longitud = 76;
  return 1;
}

int EsCancelacion(const T_XMX& xmx) {
  return xmx.unidad.pdu == PDU_SRC && xmx.unidad.longitud >= 1 && xmx.unidad.datos[0] == 'C' ? 1 : 0;
}
