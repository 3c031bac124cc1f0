// The file server's request handlers.
#include "profiles/qvnfilesrv/atencion.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/estado/estado.h"
#include "common/tampon/tampon.h"
#include "common/misc/texto_tecleado.h"
#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/nombre_tecleado.h"
#include "platform/perfil/perfil.h"
#include "platform/perfil/registro_departamento.h"
#include "platform/utiles/cadenas.h"
#include "profiles/lib/bloqueo.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/imagenes.h"
#include "profiles/lib/valida_presentacion.h"
#include "profiles/lib/valida_sesion.h"

namespace {

using namespace filesrv;

// Handlers copy these structs to and from message bodies as raw bytes, so a record that changes
// size without its layout constant must stop the build here rather than shift what a client reads.
static_assert(kTamDepartamento == sizeof(RegistroDepartamento));
static_assert(kTamImagenLocal == sizeof(ImagenPerfilLocal));
static_assert(kTamImagenSesion == sizeof(ImagenPerfilSesion));
static_assert(kTamFichero == sizeof(RegistroFicheroG));
static_assert(kTamPerfilG == sizeof(RegistroPerfilG));
// The last texts of the layouts, against the records they end.
static_assert(UltimoTexto(DeleteFileG, 0).offset == offsetof(RegistroFicheroG, orden_fichero));
static_assert(UltimoTexto(DeleteFileG, 0).ancho == sizeof(RegistroFicheroG::orden_fichero));
static_assert(UltimoTexto(DepMantenimiento, 'A').offset ==
              departamento::kRegistro + offsetof(RegistroDepartamento, sesiones));
// An 'M' body carries the current record and then the new one, so its last text lies in the second
// record; an 'A' body ends in the first.
static_assert(UltimoTexto(DepMantenimiento, 'M').offset ==
              departamento::kNuevo + offsetof(RegistroDepartamento, sesiones));
static_assert(UltimoTexto(DepMantenimiento, 'A').ancho == sizeof(RegistroDepartamento::sesiones));

// The reply context of one request.
struct Respuesta {
  // Replies go out under the type of the request they answer.
  uint16_t tipo;
  ClaveCola cliente;
  void Envia(const void* datos, size_t n) const { SendMsgQueue(tipo, datos, static_cast<int>(n), cliente); }
  // A message of length zero has two uses: it refuses a read, and it closes a reply made of
  // several messages. A list with nothing in it is therefore just this one message.
  void Vacia() const { SendMsgQueue(tipo, nullptr, 0, cliente); }
  // Sends the int in the machine's own byte layout; store codes, validation results and counts all
  // travel this way.
  void Resultado(int rc) const { Envia(&rc, sizeof rc); }
};

// The text the last refusing profile rule of this worker gave (error_cb).
std::string& ReglaIncumplida() {
  // One text per thread, so workers refusing at the same time do not mix their reasons. It
  // outlives the request, so a handler that wants to report it has to clear it before running the
  // rules.
  thread_local std::string texto;
  return texto;
}

// Refuses a request with the server's own answer for its type (-8, or the
// empty reply of a read); the reason goes to the log.
void Rechaza(const Respuesta& resp, const char* motivo) {
  LogInfo(1, "[FILESRV][REQ %s]: refused, %s\n", SignalGetName(resp.tipo), motivo);
  // Only kVacia gets the empty reply; any other form ends in the numeric code. A type with form
  // kNinguna must be sorted out before coming here, as FileServerWorker does for an overlong body.
  if (FormaDeRechazo(resp.tipo) == FormaRechazo::kVacia)
    resp.Vacia();
  else
    resp.Resultado(kRechazoValidacion);
}

// A text of the body, copied within its width and NUL-terminated.
std::string Texto(const char* cuerpo, size_t offset, size_t ancho) {
  // The last byte of the field is never taken as text: a width of 256 yields at most 255
  // characters. The width must be at least 1, since it is reduced by one here.
  return std::string(perfiles::Campo(cuerpo + offset, ancho - 1));
}

// Copies the record out instead of casting the pointer, because a body offset need not be aligned
// for T. The assertion bounds the size of T alone; the caller's offset must leave room for the
// whole record.
template <typename T>
T Registro(const char* cuerpo, size_t offset) {
  static_assert(sizeof(T) <= kMaxCuerpo);
  T r;
  memcpy(&r, cuerpo + offset, sizeof r);
  return r;
}

// ---- Protocol-edition profiles (150-156) ----

bool ServeProfileP(const TrabajoFileSrv& t, const Respuesta& resp) {
  // True means the request was answered, refusals included, and not that it succeeded. False means
  // the type belongs to another group, and FileServerWorker then tries the next handler. "return
  // resp.X(), true" sends the reply and reports it handled in one step.
  const char* c = t.cuerpo;
  switch (t.tipo) {
    case ReadLocalP: {
      LogInfo(2, "ReadLocalP\n");
      Perfil_local reg;
      ImagenPerfilLocal img;
      // The conversion runs only when the read succeeded, so a reg that was not filled is never
      // converted.
      if (LeerPerfilLocal(&reg) != PERFIL_OK || VSes_LocalToText(&reg, &img) != 0) return resp.Vacia(), true;
      resp.Envia(&img, sizeof img);
      return true;
    }
    case AddLocalP:
    case ModifyLocalP: {
      LogInfo(2, t.tipo == AddLocalP ? "AddLocalP\n" : "ModifyLocalP\n");
      // A private copy, because the validation ends the texts and normalises CODIGO LOCAL in
      // place. The record stored below is built from that adjusted copy, not from the bytes
      // received.
      ImagenPerfilLocal img = Registro<ImagenPerfilLocal>(c, 0);
      if (!VSes_ValidaLocal(&img)) return Rechaza(resp, "local image not valid"), true;
      Perfil_local reg;
      VSes_TextToLocal(&img, &reg);
      resp.Resultado(t.tipo == AddLocalP ? AnadirPerfilLocal(&reg) : ModificarPerfilLocal(&reg));
      return true;
    }
    case ReadSesionP: {
      // Two independent flags say which keys count. The key without its flag goes to the store as
      // null, whatever bytes the body holds for it.
      const bool por_nombre = c[read_sesion_p::kPorNombre] != 0, por_id = c[read_sesion_p::kPorId] != 0;
      const std::string nombre = Texto(c, read_sesion_p::kNombre, kTamNombreSesion);
      const T_Id_Transporte id = Registro<T_Id_Transporte>(c, read_sesion_p::kId);
      LogInfo(2, "ReadSesionP(%s)\n", nombre.c_str());
      Perfil_sesion reg;
      ImagenPerfilSesion img;
      if (LeerPerfilSesion(por_nombre ? nombre.c_str() : nullptr, por_id ? &id : nullptr, &reg) != PERFIL_OK ||
          VSes_SesionToText(&reg, &img) != 0)
        return resp.Vacia(), true;
      resp.Envia(&img, sizeof img);
      return true;
    }
    case AddSesionP:
    case ModifySesionP: {
      const bool alta = t.tipo == AddSesionP;
      LogInfo(2, alta ? "AddSesionP\n" : "ModifySesionP\n");
      const std::string nombre = Texto(c, add_sesion_p::kNombre, kTamNombreSesion);
      const ImagenPerfilSesion img = Registro<ImagenPerfilSesion>(c, add_sesion_p::kImagen);
      // Declared outside the block so that the final reply is sent once the lock is released. The
      // refusals inside it are sent with the lock still held.
      int rc;
      {
        // VSes_ValidaSesion takes this same lock, hence the recursive mutex. Holding it from here
        // to the store call keeps another worker from replacing the working image, or the message,
        // between the check and their use below.
        std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
        if (!VSes_ValidaSesion(&img)) return Rechaza(resp, VSes_Mensaje()), true;
        // A modified session keeps its keys and prefix; a new one has none.
        Perfil_sesion reg;
        // Zeros are what a new session keeps in the fields that the text image does not set; for a
        // modification the stored record replaces them before the image is laid over it.
        memset(&reg, 0, sizeof reg);
        // When the session to modify cannot be read, the client gets the store's own code and not
        // the validation refusal.
        if (!alta && (rc = LeerPerfilSesion(nombre.c_str(), nullptr, &reg)) != PERFIL_OK)
          return resp.Resultado(rc), true;
        // Converts the working image and not img, since the rules may have adjusted it: with
        // CRIPTOGRAFIA 'N', an AUTENTICACION sent by the client is already cleared there and must
        // not reach the store.
        VSes_TextToSesion(VSes_ImagenTrabajo(), &reg);
        // A new one's name by the rule of every door (one the character
        // rule refuses is the stored name it spells, which the store then
        // finds: none is stored beside it).
        std::string guardado;
        // Worked out for both requests but used only by an add. A modification addresses the
        // session by the name exactly as received, and guardado stays empty.
        const std::string motivo = MotivoNombre(nombre, OrigenNombres());
        if (alta && !PerfilAGuardar(true, nombre, motivo, &guardado))
          return Rechaza(resp, ("SESION: " + motivo).c_str()), true;
        rc = alta ? AnadirPerfilSesion(guardado.c_str(), &reg) : ModificarPerfilSesion(nombre.c_str(), &reg);
      }
      resp.Resultado(rc);
      return true;
    }
    case DeleteSesionP: {
      const std::string nombre = Texto(c, 0, kTamNombreSesion);
      LogInfo(2, "DeleteSesionP(%-26.26s)\n", nombre.c_str());
      resp.Resultado(BorrarPerfilSesion(nombre.c_str()));
      return true;
    }
    default: return false;
  }
}

// ---- Operator log (158) ----

bool ServeReadLog(const TrabajoFileSrv& t, const Respuesta& resp) {
  // Each handler for a single type starts with this test, so FileServerWorker can offer it any
  // request.
  if (t.tipo != ReadLog) return false;
  const FiltroLog filtro = Registro<FiltroLog>(t.cuerpo, 0);
  LogInfo(2, "ReadLog(%-26.26s)\n", Texto(t.cuerpo, offsetof(FiltroLog, nombre), sizeof filtro.nombre).c_str());
  char* lineas = nullptr;
  // The lines come as one block of fixed-width slots, line i starting at i * kTamLineaLog. The
  // block belongs to this function, which frees it after sending.
  const int n = LeerLogBuffer(&filtro, &lineas);
  // With a count of zero or less no line is sent, and the client sees only the closing empty
  // message.
  for (int i = 0; i < n; ++i) resp.Envia(lineas + static_cast<size_t>(i) * kTamLineaLog, kTamLineaLog);
  free(lineas);
  resp.Vacia();
  return true;
}

// ---- Management profiles and emission-file entries (165-178) ----

unsigned long OrdenFichero(const RegistroFicheroG& f) {
  // The order number travels as text inside the record; modify, delete and read need it as a
  // number to pick the entry.
  unsigned long n = 0;
  perfiles::CampoNumero(f.orden_fichero, sizeof f.orden_fichero, &n, 11);
  return n;
}

// Serves two families: entries of a presentation's emission-file list, and the management profiles
// themselves. Writes pass their checks first and then answer with the store's code; reads answer
// with the record, or with an empty message when there is none.
bool ServeProfileG(const TrabajoFileSrv& t, const Respuesta& resp) {
  const char* c = t.cuerpo;
  switch (t.tipo) {
    case AddFileG:
    case DeleteFileG:
    case ModifyFileG:
    case ReadFileG: {
      RegistroFicheroG f = Registro<RegistroFicheroG>(c, 0);
      // A field that fills its width is longer than it holds: refused, not
      // cut, as at every other door.
      if (t.tipo == AddFileG || t.tipo == ModifyFileG) {
        // This must run before the terminators below are written. Once the last byte is
        // overwritten with NUL, a text that filled its field would look as if it fitted and would
        // be stored cut.
        if (const std::string m = MotivoLimites(f); !m.empty()) return Rechaza(resp, m.c_str()), true;
      }
      // Delete and read skip the limit check, so for them this is what ends the two key texts
      // within their fields.
      f.presentacion[sizeof f.presentacion - 1] = '\0';
      f.orden_fichero[sizeof f.orden_fichero - 1] = '\0';
      const std::string pres(perfiles::Campo(f.presentacion, sizeof f.presentacion - 1));
      const std::string orden(perfiles::Campo(f.orden_fichero, sizeof f.orden_fichero - 1));
      std::string fichero(perfiles::Campo(f.nombre_fichero, sizeof f.nombre_fichero));
      // A name the profile language would read as another (a date pair)
      // would not come back from a dump whole; one that ends as a
      // directory's lists no file.
      if (t.tipo == AddFileG || t.tipo == ModifyFileG) {
        if (const std::string m = MotivoFechasNombre("NOMBRE FICHERO", fichero); !m.empty())
          return Rechaza(resp, m.c_str()), true;
      }
      // The rule works on the copy in fichero, while f is what goes to the store.
      if ((t.tipo == AddFileG || t.tipo == ModifyFileG) && !VPres_OrigenEmision(fichero.data(), 1))
        return Rechaza(resp, "emission-file entry without a file name"), true;
      if (t.tipo == AddFileG || t.tipo == ModifyFileG) {
        const bool alta = t.tipo == AddFileG;
        LogInfo(2, alta ? "AddFileG(%s)\n" : "ModifyFileG(%s)\n", pres.c_str());
        // An add passes 0 whatever order number the body carries. A modification takes it from the
        // record, and the same number goes to MotivoFicheroRepetido for the log text.
        const unsigned long numero = alta ? 0 : OrdenFichero(f);
        const int rc = alta ? AnadirFicheroZOP(pres.c_str(), &f) : ModificarFicheroZOP(pres.c_str(), numero, &f);
        // A file the presentation already lists: refused with the store's
        // own code, the entry that lists it named in the log.
        if (rc == PERFIL_REPETIDO)
          LogInfo(1, "[FILESRV][REQ %s]: refused, %s\n", SignalGetName(resp.tipo),
                  MotivoFicheroRepetido(pres.c_str(), f, numero).c_str());
        resp.Resultado(rc);
      } else if (t.tipo == DeleteFileG) {
        LogInfo(2, "DeleteFileG(%s)\n", pres.c_str());
        resp.Resultado(BorrarFicheroZOP(OrdenFichero(f), pres.c_str()));
      } else {
        // Used in both directions: it goes in as the entry wanted and comes back as the one to ask
        // for next, which is sent to the client below.
        unsigned long id = OrdenFichero(f);
        LogInfo(2, "ReadFileG(%s:%s) Id=%lu\n", pres.c_str(), orden.c_str(), id);
        RegistroFicheroG leido;
        // A failed read gives one empty message in place of the usual two, so a client must look
        // at the first before waiting for the second.
        if (LeerFicheroZOP(pres.c_str(), &id, &leido) != PERFIL_OK) return resp.Vacia(), true;
        resp.Envia(&leido, sizeof leido);
        // Zero-filled because the whole array is sent: an id of 12 travels as "12" followed by
        // NULs, with no leftover stack bytes behind it.
        char siguiente[kTamSiguienteFichero] = {};
        snprintf(siguiente, sizeof siguiente, "%lu", id);
        LogInfo(2, "NextFileG Id=%s", siguiente);
        resp.Envia(siguiente, sizeof siguiente);
      }
      return true;
    }
    // The request type and the store function share this name; the qualifiers tell filesrv's
    // constant from the global function called below.
    case filesrv::GetNumOfFiles: {
      const std::string pres = Texto(c, 0, sizeof(RegistroPerfilG::presentacion));
      LogInfo(2, "GetNumOfFiles(%s)\n", pres.c_str());
      resp.Resultado(::GetNumOfFiles(pres.c_str()));
      return true;
    }
    case ReadSesionG:
    case AddSesionG:
    case ModifySesionG:
    case DeleteSesionG: {
      const char tipo = c[sesion_g::kTipo];
      const std::string nombre = Texto(c, sesion_g::kNombre, kTamNombreSesion);
      if (t.tipo == ReadSesionG) {
        LogInfo(2, "ReadSesionG(%s)\n", nombre.c_str());
        RegistroPerfilG r;
        if (LeerPerfilSesionZOP(tipo, nombre.c_str(), &r) != PERFIL_OK) return resp.Vacia(), true;
        LogInfo(2, "[ReadSesionG][sz=%d][nses=%s][path=%d]\n", kTamPerfilG,
                std::string(perfiles::Campo(r.num_sesiones_qvn, sizeof r.num_sesiones_qvn)).c_str(), 256);
        resp.Envia(&r, sizeof r);
      } else if (t.tipo == DeleteSesionG) {
        LogInfo(2, "DeleteSesionG(%s)\n", nombre.c_str());
        resp.Resultado(BorrarPerfilSesionZOP(tipo, nombre.c_str()));
      } else {
        const bool alta = t.tipo == AddSesionG;
        LogInfo(2, alta ? "AddSesionG(%s)\n" : "ModifySesionG(%s)\n", nombre.c_str());
        const RegistroPerfilG r = Registro<RegistroPerfilG>(c, sesion_g::kRegistro);
        // Applies to both kinds of profile, and works on r as received, before any text in it is
        // cut or ended.
        if (const std::string m = MotivoLimites(r); !m.empty()) return Rechaza(resp, m.c_str()), true;
        int rc;
        if (tipo == kPerfilGPresentacion) {
          // Covers the checks and also the store call at the end of this branch, because the
          // record written there is the shared working one. Releasing it earlier would let another
          // worker's validation change what is stored.
          std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
          // Without this, a rule that refuses silently would be logged with the reason left by an
          // earlier request on the same thread.
          ReglaIncumplida().clear();
          // A new DESTINO RECEPCION is judged; one stored before is kept as
          // it stands (the engine's own updates carry it unchanged).
          RegistroPerfilG antes{};
          // Evaluated left to right: an add reads nothing, and a modification whose stored record
          // cannot be read counts as new. The comparison is bounded by the field width, so it does
          // not depend on a NUL. If both hold the same text, the rule is skipped.
          const bool nuevo_destino =
              alta || LeerPerfilSesionZOP(tipo, nombre.c_str(), &antes) != 0 ||
              std::strncmp(antes.destino_recepcion, r.destino_recepcion, sizeof r.destino_recepcion) != 0;
          // A scratch copy for the rule, which keeps r exactly as the client sent it for the whole
          // check that follows.
          char destino[sizeof r.destino_recepcion];
          std::memcpy(destino, r.destino_recepcion, sizeof destino);
          if (nuevo_destino && !VPres_DestinoRecepcion(destino, 1)) return Rechaza(resp, ReglaIncumplida().c_str()), true;
          if (!VPres_ValidaPresentacion(&r)) {
            // Some rules refuse without a text of their own.
            const std::string& motivo = ReglaIncumplida();
            return Rechaza(resp, motivo.empty() ? "presentation not valid" : motivo.c_str()), true;
          }
          // Points into shared state, so it may be used only while the lock above is held. It is
          // this record, and not r, that reaches the store.
          const RegistroPerfilG* w = VPres_RegistroTrabajo();
          // A new one's name by the rule of every door, as a session's.
          std::string guardado;
          const std::string motivo = MotivoIdentificador(nombre, OrigenNombres());
          if (alta && !PerfilAGuardar(false, nombre, motivo, &guardado))
            return Rechaza(resp, ("PRESENTACION: " + motivo).c_str()), true;
          rc = alta ? AnadirPerfilSesionZOP(tipo, guardado.c_str(), w)
                    : ModificarPerfilSesionZOP(tipo, nombre.c_str(), w);
        } else {
          // Profiles of another type do not pass through the working record: r is stored as
          // received, so no lock is needed.
          rc = alta ? AnadirPerfilSesionZOP(tipo, nombre.c_str(), &r) : ModificarPerfilSesionZOP(tipo, nombre.c_str(), &r);
        }
        resp.Resultado(rc);
      }
      return true;
    }
    case ReadSesionListG: {
      ItemListaPerfilG* items = nullptr;
      const int n = LeerListaPresentacionesFiltradas(&items, nullptr, nullptr, nullptr);
      // One message per entry, then the empty one that tells the client the list has ended.
      for (int i = 0; i < n; ++i) {
        LogInfo(2, "ReadSesionListG(%s)\n", std::string(perfiles::Campo(items[i].nombre, sizeof items[i].nombre)).c_str());
        resp.Envia(&items[i], sizeof items[i]);
      }
      free(items);
      resp.Vacia();
      return true;
    }
    case ValidatePresentation: {
      const RegistroPerfilG r = Registro<RegistroPerfilG>(c, 0);
      LogInfo(2, "ValidatePresentation(%s)\n",
              std::string(perfiles::Campo(r.presentacion, sizeof r.presentacion - 1)).c_str());
      // Validation fills the same working record an add or modification stores from, so it must
      // not run in the middle of one, even though nothing is stored here.
      std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
      // The number sent is the validator's own result, where nonzero means valid. It is not a
      // store code like those the writes answer with, so clients must read it the other way.
      resp.Resultado(VPres_ValidaPresentacion(&r));
      return true;
    }
    default: return false;
  }
}

// ---- Control records (157) and presentation states (179) ----

bool ServeReadControlP(const TrabajoFileSrv& t, const Respuesta& resp) {
  if (t.tipo != ReadControlP) return false;
  const char sentido = t.cuerpo[read_control_p::kSentido];
  LogInfo(2, "ReadControlP(%c)\n", sentido != 0 ? sentido : ' ');
  // The list entry with each text ended within its width.
  char entrada[read_control_p::kSentido] = {};
  // Takes the bytes in front of the direction letter, which hold four texts side by side.
  memcpy(entrada, t.cuerpo, sizeof entrada);
  // Each offset is where the next field starts, so the byte before it is the last of the previous
  // text: kLocal - 1 ends the first, and kSentido - 1 the fourth.
  entrada[read_control_p::kLocal - 1] = '\0';
  entrada[read_control_p::kRemoto - 1] = '\0';
  entrada[read_control_p::kAplic - 1] = '\0';
  entrada[read_control_p::kSentido - 1] = '\0';
  char linea[linea_control::TAMANO];
  if ((sentido != 'E' && sentido != 'R') || LeerRegistroControlStr(entrada, sentido, linea) != 0)
    return resp.Vacia(), true;
  resp.Envia(linea, sizeof linea);
  return true;
}

// Mode 0 walks all the profiles and sends a line for each presentation that has a state, then an
// empty message. Any other mode asks for one presentation and gets a single reply with both
// states, or an empty one.
bool ServeReadControlG(const TrabajoFileSrv& t, const Respuesta& resp) {
  if (t.tipo != ReadControlG) return false;
  const char modo = t.cuerpo[read_control_g::kModo];
  if (modo == 0) {
    LogInfo(2, "ReadControlG(all)\n");
    RegistroPerfilG r;
    // Zero starts the scan from the beginning, and each call moves the cursor on. Any code other
    // than PERFIL_OK ends the loop, and the lines already sent stand.
    uint64_t cursor = 0;
    while (BuscarSecPerfilSesionZOP(&r, &cursor) == PERFIL_OK) {
      if (r.tipo != kPerfilGPresentacion) continue;
      const std::string nombre(perfiles::Campo(r.presentacion, sizeof r.presentacion - 1));
      DatosEstado e, rec;
      // A presentation is left out when the query fails or when both directions have an empty
      // state; one state is enough to be listed.
      if (!BD_ConsultaEstado(nombre.c_str(), &e, &rec) || (e.estado[0] == '\0' && rec.estado[0] == '\0')) continue;
      LogInfo(2, "[GSTS][%s][E%s][R%s]\n", nombre.c_str(), e.estado, rec.estado);
      char linea[kTamLineaEstado] = {};
      // Fixed columns: the name in bytes 0 to 26, the emission state in 27 to 50 and the reception
      // state in 51 to 74. The zero fill covers whatever is left of the line.
      perfiles::PonCampo(linea, 27, nombre);
      memcpy(linea + 27, e.estado, 24);
      memcpy(linea + 51, rec.estado, 24);
      resp.Envia(linea, sizeof linea);
    }
    resp.Vacia();
    return true;
  }
  const std::string nombre = Texto(t.cuerpo, read_control_g::kPresentacion, 27);
  LogInfo(2, "ReadControlG(%c%s)\n", modo, nombre.c_str());
  DatosEstado estados[2];
  // The direction not asked for is never filled, so it must be zero here: the reply has both slots
  // whatever the mode.
  memset(estados, 0, sizeof estados);
  // 'R' leaves out the emission slot and 'E' the reception slot by passing null; any other nonzero
  // mode asks for both.
  const int ok = BD_ConsultaEstado(nombre.c_str(), modo == 'R' ? nullptr : &estados[0],
                                   modo == 'E' ? nullptr : &estados[1]);
  if (!ok) return resp.Vacia(), true;
  static_assert(sizeof estados == kTamEstados);
  resp.Envia(estados, sizeof estados);
  return true;
}

// ---- Tail of a log file (182) ----

bool NombrePlano(const std::string& n) { return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos; }

bool ServeReadServerFile(const TrabajoFileSrv& t, const Respuesta& resp) {
  if (t.tipo != ReadServerFile) return false;
  const std::string nombre = Texto(t.cuerpo, read_server_file::kNombre, 256);
  LogInfo(2, "[ReadServerFile][%s]\n", nombre.c_str());
  // A length of 0 or above kMaxLecturaFichero gets the empty reply, which also bounds the
  // allocation below.
  unsigned long longitud = 0;
  // The name must end within 255 characters: a longer one is not cut.
  if (memchr(t.cuerpo + read_server_file::kNombre, '\0', 256) == nullptr ||
      !perfiles::CampoNumero(t.cuerpo + read_server_file::kLongitud, read_server_file::kNombre, &longitud, 12) ||
      longitud == 0 || longitud > kMaxLecturaFichero || !NombrePlano(nombre))
    return resp.Vacia(), true;
  LogInfo(2, "[ReadServerFile][%s][ln=%lu]\n", nombre.c_str(), longitud);
  // NombrePlano has refused "/", "." and "..", so the name can only stand for an entry directly in
  // the log directory.
  const std::string ruta = EnvDirHome() + "/log/" + nombre;
  // The nothrow form turns a lack of memory into an empty reply instead of an exception leaving
  // the worker.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[longitud + 1]);
  if (!buffer) return resp.Vacia(), true;
  const long leidos = LeerFinalFichero(ruta.c_str(), longitud, buffer.get());
  // Sends full pieces and then the remainder: for two pieces' worth plus 5 bytes, the client gets
  // two full messages, one of 5 and the closing empty one. If the read returns 0 or a negative
  // count, only the closing one is sent.
  for (long hecho = 0; hecho < leidos; hecho += kTamTrozoFichero) {
    const long n = leidos - hecho < kTamTrozoFichero ? leidos - hecho : kTamTrozoFichero;
    resp.Envia(buffer.get() + hecho, static_cast<size_t>(n));
  }
  resp.Vacia();
  return true;
}

// ---- Departments (183-188) ----

// The user's record when registered in the edition.
bool Usuario(int edicion, const std::string& usuario, RegistroDepartamento* reg) {
  // All but the user name stays zero, the password included, so the store's login call serves here
  // just to fetch the record. The DepartamentoLogin request refuses a blank password before making
  // the same call.
  memset(reg, 0, sizeof *reg);
  perfiles::PonCampo(reg->usuario, sizeof reg->usuario, usuario);
  return ::DepartamentoLogin(edicion, reg) == PERFIL_OK;
}

// Compares at most 25 characters of the name, without its surrounding blanks, with the patterns in
// the department's sesiones field. Both are copied to strings because the matcher takes
// NUL-terminated text.
bool Visible(const RegistroDepartamento& d, std::string_view nombre) {
  const std::string n(perfiles::SinBlancos(nombre.substr(0, 25)));
  const std::string patrones(perfiles::Campo(d.sesiones, sizeof d.sesiones));
  return StrMatchesPattern(n.c_str(), patrones.c_str()) != 0;
}

bool ServeDepartamentos(const TrabajoFileSrv& t, const Respuesta& resp) {
  const char* c = t.cuerpo;
  switch (t.tipo) {
    case DepReadSesionListG: {
      const std::string usuario = Texto(c, 0, kTamUsuario);
      LogInfo(2, "DepReadSesionListG. Usuario:%s\n", usuario.c_str());
      RegistroDepartamento d;
      // An unregistered user gets only the closing empty message, which a client cannot tell from
      // a list with nothing visible in it.
      if (Usuario(kEdicionGestion, usuario, &d)) {
        ItemListaPerfilG* items = nullptr;
        const int n = LeerListaPresentacionesFiltradas(&items, nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) {
          // The patterns apply to presentations; entries of another type are sent to any
          // registered user.
          if (items[i].tipo == kPerfilGPresentacion &&
              !Visible(d, perfiles::Campo(items[i].nombre, sizeof items[i].nombre)))
            continue;
          LogInfo(2, "DepReadSesionListG\n");
          resp.Envia(&items[i], sizeof items[i]);
        }
        free(items);
      }
      resp.Vacia();
      return true;
    }
    case DepReadSesionListP: {
      const std::string usuario = Texto(c, 0, kTamUsuario);
      LogInfo(2, "DepReadSesionListP. Usuario:%s\n", usuario.c_str());
      RegistroDepartamento d;
      if (Usuario(kEdicionProtocolo, usuario, &d)) {
        char* nombres = nullptr;
        const int n = LeerListaSesionesFiltradas(&nombres, nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) {
          // The names are packed in slots of kTamNombreSesion bytes, and a whole slot is sent, not
          // just its text.
          const char* nombre = nombres + static_cast<size_t>(i) * kTamNombreSesion;
          if (!Visible(d, perfiles::Campo(nombre, kTamNombreSesion))) continue;
          LogInfo(2, "DepReadSesionListP(%s)\n", std::string(perfiles::Campo(nombre, kTamNombreSesion)).c_str());
          resp.Envia(nombre, kTamNombreSesion);
        }
        free(nombres);
      }
      resp.Vacia();
      return true;
    }
    case filesrv::DepartamentoLogin: {
      // Through unsigned char, a byte of 0xFF becomes edition 255; where plain char is signed it
      // would turn into -1.
      const int edicion = static_cast<unsigned char>(c[departamento::kEdicion]);
      RegistroDepartamento d = Registro<RegistroDepartamento>(c, departamento::kRegistro);
      // The log line and the store call below take these texts as NUL-terminated, so they are
      // ended first.
      d.usuario[sizeof d.usuario - 1] = '\0';
      d.password[sizeof d.password - 1] = '\0';
      d.sesiones[sizeof d.sesiones - 1] = '\0';
      LogInfo(2, "DepartamentoLogin(%s)\n", d.usuario);
      // A login needs a password; the store checks it.
      if (perfiles::CampoEnBlanco(d.password, sizeof d.password) || ::DepartamentoLogin(edicion, &d) != PERFIL_OK)
        return resp.Vacia(), true;
      // The reply returns the store's record to the client, so the password is wiped before the
      // copy below.
      memset(d.password, 0, sizeof d.password);
      char cuerpo[departamento::kTamLogin];
      // Only the bytes in front of the record are echoed from the request; the rest comes from d,
      // which keeps the password received out of the reply.
      memcpy(cuerpo, c, departamento::kRegistro);
      memcpy(cuerpo + departamento::kRegistro, &d, sizeof d);
      resp.Envia(cuerpo, sizeof cuerpo);
      return true;
    }
    case DepMantenimiento: {
      const char op = c[departamento::kOperacion];
      const int edicion = static_cast<unsigned char>(c[departamento::kEdicion]);
      RegistroDepartamento d = Registro<RegistroDepartamento>(c, departamento::kRegistro);
      // Has a meaning only for 'M', where d identifies the existing record and this one replaces
      // it. The other operations ignore it.
      RegistroDepartamento nuevo = Registro<RegistroDepartamento>(c, departamento::kNuevo);
      for (RegistroDepartamento* r : {&d, &nuevo}) {
        r->usuario[sizeof r->usuario - 1] = '\0';
        r->password[sizeof r->password - 1] = '\0';
        r->sesiones[sizeof r->sesiones - 1] = '\0';
      }
      // A new record whose permissions name no level is not stored.
      const RegistroDepartamento* guarda = op == 'A' ? &d : op == 'M' ? &nuevo : nullptr;
      // By the wording of the refusal, 3 is a level and 11 (8 + 3) the same level with the
      // administrator mark, while 8 alone names none. Deleting and listing leave guarda null and
      // skip the check.
      if (guarda != nullptr && !PermisosValidos(guarda->permisos)) {
        const std::string motivo = "department permissions " + std::to_string(guarda->permisos) +
                                   " not valid (1 to 5, plus 8 for a distributed administrator)";
        return Rechaza(resp, motivo.c_str()), true;
      }
      int rc;
      switch (op) {
        case 'A':
          rc = AnadeDepartamento(edicion, &d);
          LogInfo(2, "AnadeDepartamento(%d, %s) Rc=%d\n", edicion, d.usuario, rc);
          break;
        case 'B':
          rc = EliminaDepartamento(edicion, &d);
          LogInfo(2, "EliminaDepartamento(%d, %s) Rc=%d\n", edicion, d.usuario, rc);
          break;
        case 'M':
          rc = ModificaDepartamento(edicion, &d, &nuevo);
          LogInfo(2, "ModificaDepartamento(%d, %s) Rc=%d\n", edicion, d.usuario, rc);
          break;
        case 'C': {
          char usuarios[kMaxDepartamentos * kTamUsuarioDepartamento];
          const int n = DameListaDepartamentos(edicion, kMaxDepartamentos, usuarios);
          LogInfo(2, "DameListaDepartamentos(%d) NDep=%d\n", edicion, n);
          // The count goes first so the client knows whether a second message follows: for a
          // positive count, all the names come together in one block. Zero or a negative count
          // goes alone.
          resp.Resultado(n);
          if (n > 0) resp.Envia(usuarios, static_cast<size_t>(n) * kTamUsuarioDepartamento);
          return true;
        }
        // An unknown operation letter gets the empty reply, not a result code.
        default: return resp.Vacia(), true;
      }
      resp.Resultado(rc);
      return true;
    }
    case DepModificaP:
    case DepModificaG: {
      const std::string usuario = Texto(c, dep_modifica::kUsuario, kTamUsuario);
      const std::string anterior = Texto(c, dep_modifica::kAnterior, 50);
      const std::string nueva = Texto(c, dep_modifica::kNueva, 50);
      const bool p = t.tipo == DepModificaP;
      // The request type alone chooses the edition; the body carries no edition byte for this one.
      const int rc = ModificaPassword(p ? kEdicionProtocolo : kEdicionGestion, usuario.c_str(), anterior.c_str(),
                                      nueva.c_str());
      // Logs the user and the result, and must stay free of both passwords.
      LogInfo(2, p ? "DepModificaP(%s) Rc=%d\n" : "DepModificaG(%s) Rc=%d\n", usuario.c_str(), rc);
      resp.Resultado(rc);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Keeps a refusing rule's text for the calling thread, replacing the one before, so that
// ServeProfileG can log it. The text is cut at 511 characters, but the result is vsnprintf's full
// length: for a text of 600, 511 are kept and 600 is returned.
int AnotaRegla(const char* formato, ...) {
  char b[512];
  va_list ap;
  va_start(ap, formato);
  const int n = vsnprintf(b, sizeof b, formato, ap);
  va_end(ap);
  ReglaIncumplida() = b;
  return n;
}

// Entry point for one request. The length checks come first because the handlers copy records from
// fixed offsets without looking at longitud; then the handlers are tried in turn until one reports
// the request as answered.
void FileServerWorker(const TrabajoFileSrv& t) {
  const Respuesta resp{t.tipo, t.cliente};
  // A longer body would be served cut to its first bytes.
  if (t.longitud > kMaxCuerpo) {
    // A type with no known form of refusal has no reply its client could expect, so it raises the
    // alarm and sends nothing.
    if (FormaDeRechazo(t.tipo) == FormaRechazo::kNinguna) {
      _Alarma(1, "Server th: received unknown [%d] request", t.tipo);
      return;
    }
    return Rechaza(resp, ("body longer than " + std::to_string(kMaxCuerpo) + " bytes").c_str());
  }
  // A write whose body lacks fields would store zeros in their place.
  const int minima = LongitudMinima(t.tipo, t.cuerpo[departamento::kOperacion]);
  if (!CuerpoCompleto(t.tipo, t.cuerpo, t.longitud)) {
    const std::string motivo =
        "body of " + std::to_string(t.longitud) + " bytes, " + std::to_string(minima) + " needed";
    return Rechaza(resp, motivo.c_str());
  }
  // The || stops at the first handler that returns true, so a request is answered by one handler
  // only. A new type needs a case in one of them, or it ends in the alarm below with no reply.
  if (ServeProfileP(t, resp) || ServeReadLog(t, resp) || ServeProfileG(t, resp) || ServeReadControlP(t, resp) ||
      ServeReadControlG(t, resp) || ServeReadServerFile(t, resp) || ServeDepartamentos(t, resp))
    return;
  _Alarma(1, "Server th: received unknown [%d] request", t.tipo);
}
