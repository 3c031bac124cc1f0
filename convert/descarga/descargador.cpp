#include "convert/descarga/descargador.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/qvn_g/codigos.h"
#include "common/tampon/tampon.h"
#include "convert/cipher/thrcipher.h"
#include "convert/descarga/apl_unload.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"
#include "convert/lib/motivo.h"
#include "convert/lib/plantilla.h"
#include "convert/lib/tareas.h"
#include "keystore/clave_tampon.h"
#include "convert/lib/perfil_conv.h"
#include "keystore/ckds.h"
#include "keystore/clave_defecto.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/fechas.h"
#include "server/lib/diario_descarga.h"
#include "server/lib/identificador.h"

namespace {

constexpr const char* kAmbito = "descargador";
constexpr int kMaxId = 32;
constexpr int kMaxCuerpo = 10000;

// Result codes of the driver (result-code table).
constexpr int kNoTamponFormato = 62;
constexpr int kOpenIn = 64;
constexpr int kReadCtrl = 66;
constexpr int kSaveRel = 71;
constexpr int kSequence = 74;
constexpr int kNoTampon = 84;
constexpr int kNoPerfil = 87;
constexpr int kProfiles = 93;
constexpr int kCryptError = 98;

struct Sesion {
  std::string codigo;   // session application code
  Perfil_sesion perfil;
  int ln = 0;           // buffer record length L
  std::string ruta;     // buffer file
};

// Reassembly of CSB records from the records of one buffer file.
struct Reensamblado {
  unsigned nreg = 0;                  // buffer record being read
  unsigned char prefijo[CSB_LN_CLAVE] = {};
  int nprefijo = 0;                   // prefix bytes collected
  bool prefijo_al_inicio = false;     // the prefix began a buffer record
  bool clave_completa = false;
  ClaveCSB clave;
  std::vector<unsigned char> cuerpo = std::vector<unsigned char>(kMaxCuerpo);
  int ncuerpo = 0;
  bool descifrar = false;             // cipher version 1
  DesBlock clave_datos{};             // data key in master-key form
};

// State of the whole unload.
struct Descarga {
  const RegistroPerfilG* perfil = nullptr;
  std::vector<Sesion> sesiones;
  int ln_min = 9999;            // smallest buffer record length
  bool cabecera = false;        // CSBR_Cabecera done
  int vcifrado = -1;            // cipher version of the first header
  int vcifrado_perfil = 0;
  bool inicio_esperado = true;  // a start record may come next
  unsigned nfichero = 0;
};

std::string Campo(const char* campo, size_t ancho) {
  std::string s(campo, strnlen(campo, ancho));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t a = 0;
  while (a < s.size() && s[a] == ' ') ++a;
  return s.substr(a);
}


int VersionCifradoPerfil(const RegistroPerfilG* p) {
  if (p->criptografia[0] != 'S') return 0;
  const char* v = p->version_criptografia;
  if (std::strncmp(v, "30", 3) < 0) return 1;
  if (std::strncmp(v, "30", 3) == 0) return 3;
  if (std::strncmp(v, "40", 3) == 0) return 5;
  return 0;
}

bool Ceros(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Data key of a buffer of cipher version 1: the header's bytes 92-99
// deciphered with the session's reception buffer key (or the default
// buffer key when the session has none), in master-key form.
int ClaveDatos(const Sesion& s, const unsigned char* cab, DesBlock* clave) {
  const char* paso = "carga_hmk";
  int rc = carga_hmk();
  DesBlock buffer{};
  if (rc == CKDS_OK) rc = ClaveTamponSesion(s.perfil.clave_recepcion, s.perfil.clave_kek, &buffer, &paso);
  if (rc == CKDS_OK) {
    unsigned char dk[8];
    std::memcpy(dk, cab + CAB_OFF_CLAVE_DATOS, sizeof dk);
    paso = "DescifrarDES";
    rc = DescifrarDES(&buffer, dk, sizeof dk, nullptr, CKDS_MODO_CBC);
    KeyFromBytes(dk, clave);
    DesBorra(dk, sizeof dk);
    if (rc == CKDS_OK) {
      paso = "EncipherHMK";
      rc = EncipherHMK(clave);
    }
  }
  DesBorra(&buffer, sizeof buffer);
  if (rc != CKDS_OK) {
    ambito = kAmbito;
    _Alarma(1, "[TMPUnload][%s][Clave datos][%s]:%s %s", s.perfil.sesion, paso, rc < 0 ? "" : CkdsTextoError(rc),
            rc < 0 ? "" : CkdsDetalleError());
    CSBR_PonDetalle("clave de datos del tampon");
    return kCryptError;
  }
  return 0;
}

// Record 1 of a buffer: the header record, never enciphered.
int Registro1(Descarga& d, const Sesion& s, const unsigned char* datos, Reensamblado& r) {
  ClaveCSB k;
  if (CSB_UnpackClave(datos, &k) != 0 || k.id != CSB_CABECERA || k.nreg != 1 || k.longitud != CAB_LN) {
    CSBR_PonDetalle("registro 1 no es CABECERA");
    return kSequence;
  }
  const unsigned char* cab = datos + CSB_LN_CLAVE;
  const int v = cab[CAB_OFF_VCIFRADO];
  const std::string aut = Campo(d.perfil->autenticacion, sizeof d.perfil->autenticacion);
  bool ok = true;
  if ((d.perfil->criptografia[0] == 'S' && v == 0) || v == 4) ok = false;
  // Cipher versions the system knows, and never weaker than the profile asks.
  if (v != 0 && v != 1 && v != 3 && v != 5) ok = false;
  if (v < d.vcifrado_perfil) ok = false;
  if (v > 2 && aut != "RSA" && aut != "DES") ok = false;
  if (v > 4 && aut != "RSA") ok = false;
  // Every buffer of one CSB carries the same cipher version.
  if (d.vcifrado >= 0 && v != d.vcifrado) ok = false;
  if (!ok) {
    CSBR_PonDetalle("opciones criptografia incompatible con cifrado tampon (0x%02X)", static_cast<unsigned>(v));
    return kProfiles;
  }
  d.vcifrado = v;
  if (v == 1) {
    const int rc = ClaveDatos(s, cab, &r.clave_datos);
    if (rc != 0) return rc;
    r.descifrar = true;
  }
  if (!d.cabecera) {
    d.cabecera = true;
    return CSBR_Cabecera(&k, cab, d.ln_min);
  }
  return 0;
}

// A complete CSB record.
int Registro(Descarga& d, Reensamblado& r, bool* fin_registro) {
  const ClaveCSB& k = r.clave;
  switch (k.id) {
    case CSB_INICIO: {
      *fin_registro = true;  // the rest of the buffer record is padding
      if (!d.inicio_esperado) {
        CSBR_PonDetalle("orden registro INICIO");
        return kSequence;
      }
      d.inicio_esperado = false;
      const int rc = CSBR_InicioFichero(d.nfichero + 1, &k, r.cuerpo.data());
      d.nfichero += 1;
      return rc;
    }
    case CSB_DATO:
      return CSBR_Dato(&k, r.cuerpo.data());
    case CSB_SINCRONISMO:
      *fin_registro = true;
      d.inicio_esperado = true;
      return CSBR_Sincronismo(d.nfichero, &k, r.cuerpo.data());
    default:
      CSBR_PonDetalle("CSB RegId (%d)", k.id);
      return kNoTamponFormato;
  }
}

// The data of one buffer record after record 1.
int TMP_Datos(Descarga& d, unsigned char* datos, int n, Reensamblado& r) {
  if (r.descifrar) {
    const int rc = DescifrarDES(&r.clave_datos, datos, n, nullptr, CKDS_MODO_CBC);
    if (rc != CKDS_OK) {
      CSBR_PonDetalle("descifrado del registro (%s)", CkdsTextoError(rc));
      return kCryptError;
    }
  }
  // Bytes left at the end of the previous buffer record before a sync
  // record that begins this one were padding.
  if (r.nprefijo > 0 && !r.clave_completa && n >= CSB_LN_CLAVE && Ceros(r.prefijo, static_cast<size_t>(r.nprefijo))) {
    ClaveCSB s;
    if (CSB_UnpackClave(datos, &s) == 0 && s.id == CSB_SINCRONISMO && s.nreg == CSBR_Contados() + 1) {
      ambito = kAmbito;
      LogInfo(2, "[TMP_Sync][NRegDatos %ld][Clave leida %d]\n", static_cast<long>(s.nreg), r.nprefijo);
      r.nprefijo = 0;
    }
  }
  int pos = 0;
  while (pos < n) {
    if (!r.clave_completa) {
      if (r.nprefijo == 0) r.prefijo_al_inicio = pos == 0;
      const int k = std::min(CSB_LN_CLAVE - r.nprefijo, n - pos);
      std::memcpy(r.prefijo + r.nprefijo, datos + pos, static_cast<size_t>(k));
      r.nprefijo += k;
      pos += k;
      if (r.nprefijo < CSB_LN_CLAVE) break;  // completed from the next buffer record
      r.nprefijo = 0;
      ClaveCSB c;
      if (CSB_UnpackClave(r.prefijo, &c) != 0) {
        LogDump(3, "KEYCSB", r.prefijo, CSB_LN_CLAVE);
        CSBR_PonDetalle("prefijo CSB invalido");
        return kNoTamponFormato;
      }
      if (c.nreg == 0 && c.id == 0) {
        ambito = kAmbito;
        LogInfo(3, "[TMP_Datos]:Fin datos fichero\n");
        break;  // zero padding: the rest of the buffer record
      }
      if (c.longitud < 0 || c.longitud > d.ln_min || c.longitud >= kMaxCuerpo) {
        ambito = kAmbito;
        LogInfo(1, "[TMP_Datos][Clave CSB][NReg %d][Max %d]:Ln %d\n", static_cast<int>(r.nreg), d.ln_min, c.longitud);
        CSBR_PonDetalle("longitud de registro CSB (%d)", c.longitud);
        return kNoTamponFormato;
      }
      // Only a data record may follow another record in a buffer record.
      if (c.id < CSB_INICIO || c.id > CSB_SINCRONISMO || (c.id != CSB_DATO && !r.prefijo_al_inicio)) {
        ambito = kAmbito;
        LogInfo(1, "[TMP_Datos][Clave CSB]:Id 0x%02X\n", static_cast<unsigned>(c.id));
        LogDump(3, "KEYCSB", r.prefijo, CSB_LN_CLAVE);
        CSBR_PonDetalle("CSB RegId (%d)", c.id);
        return kNoTamponFormato;
      }
      r.clave = c;
      r.clave_completa = true;
      r.ncuerpo = 0;
    }
    const int k = std::min(r.clave.longitud - r.ncuerpo, n - pos);
    if (k > 0) std::memcpy(r.cuerpo.data() + r.ncuerpo, datos + pos, static_cast<size_t>(k));
    r.ncuerpo += k;
    pos += k;
    if (r.ncuerpo < r.clave.longitud) break;  // completed from the next buffer record
    r.clave_completa = false;
    bool fin_registro = false;
    const int rc = Registro(d, r, &fin_registro);
    if (rc != 0) return rc;
    if (fin_registro) break;
  }
  return 0;
}

// Reads one session's buffer file from record 1 to its end.
int LeerTampon(Descarga& d, const Sesion& s, unsigned* nreg_fallo) {
  FILE* f = AbrirFicheroTampon(s.ruta.c_str());
  if (f == nullptr) {
    CSBR_PonDetalle("apertura del tampon");
    return kOpenIn;
  }
  Control_tampon ctl;
  if (LeerRegistroControl(f, &ctl) != 0) {
    std::fclose(f);
    CSBR_PonDetalle("registro de control");
    return kReadCtrl;
  }
  Reensamblado r;
  auto reg = std::make_unique<Resto_tampon>();
  const int n = s.ln - fichero_tampon::DIGITOS_NUMERO;
  int rc = 0;
  for (unsigned nreg = 1;; ++nreg) {
    r.nreg = nreg;
    *nreg_fallo = nreg;
    reg->longitud = s.ln;
    const int lr = LeerRegistroTampon(f, nreg, reg.get());
    if (lr == TMP_ERR_EOF) {
      if (static_cast<int64_t>(ctl.total) + 1 != static_cast<int64_t>(nreg)) {
        CSBR_PonDetalle("campo N_reg_totales (%d)", ctl.total);
        rc = kNoTamponFormato;
      } else if (r.clave_completa || !Ceros(r.prefijo, static_cast<size_t>(r.nprefijo))) {
        CSBR_PonDetalle("registro CSB incompleto al final del tampon");
        rc = kNoTamponFormato;
      }
      break;
    }
    if (lr != 0) {
      CSBR_PonDetalle("lectura del registro %u", nreg);
      rc = kNoTamponFormato;
      break;
    }
    rc = nreg == 1 ? Registro1(d, s, reg->datos, r) : TMP_Datos(d, reg->datos, n, r);
    if (rc != 0) break;
  }
  std::fclose(f);
  return rc;
}

// The sessions the header lists, with their protocol session profiles.
int SesionesCabecera(Descarga& d, const unsigned char* cab) {
  const RegistroPerfilG* p = d.perfil;
  const std::string id = Campo(p->presentacion, sizeof p->presentacion);
  const std::vector<std::string> codigos = CAB_Sesiones(cab);
  for (size_t i = 0; i < codigos.size(); ++i) {
    const std::string& c = codigos[i];
    ambito = kAmbito;
    LogInfo(2, "[TMPUnload]tid.Aplicacion.A-%d[%s]\n", static_cast<int>(i), c.c_str());
    Sesion s;
    s.codigo = c;
    T_Id_Transporte clave;
    std::memset(&clave, 0, sizeof clave);
    clave.tipo = kIdTransporteLargo;
    clave.red = kIdTransporteRedTcp;
    std::snprintf(clave.codigo_a, sizeof clave.codigo_a, "%.9s", p->codigo_local);
    std::snprintf(clave.codigo_b, sizeof clave.codigo_b, "%.9s", p->codigo_remoto);
    std::snprintf(clave.aplic, sizeof clave.aplic, "%.6s", c.c_str());
    char ruta[fichero_tampon::RUTA_MAX];
    if (LeerPerfilSesion(nullptr, &clave, &s.perfil) != 0 ||
        TMP_Ruta(p->codigo_local, p->codigo_remoto, c.c_str(), 'R', ruta, sizeof ruta) != 1) {
      ambito = kAmbito;
      _Alarma(1, "[TMPUnload][%s]:Perfil QUIRVEN/P no encontrado(%s)", id.c_str(), c.c_str());
      return kNoPerfil;
    }
    s.ln = s.perfil.longitud_tampon;
    if (s.ln < kMinLnTampon || s.ln > kMaxLnTampon) {
      ambito = kAmbito;
      _Alarma(1, "[TMPUnload][%s]:Longitud Tampon invalida en QUIRVEN/P (%s: %d)", id.c_str(), c.c_str(), s.ln);
      return kProfiles;
    }
    s.ruta = ruta;
    d.ln_min = std::min(d.ln_min, s.ln);
    d.sesiones.push_back(std::move(s));
  }
  ambito = kAmbito;
  LogInfo(1, "[TMPUnload][%s]:tampones recibidos (%d)\n", id.c_str(), static_cast<int>(d.sesiones.size()));
  if (d.sesiones.empty()) {
    ambito = kAmbito;
    _Alarma(1, "[TMPUnload][%s]:No hay tampones", id.c_str());
    return kNoTampon;
  }
  return 0;
}


// The unload proper (TMPUnload without its journal).
int Descargar(const RegistroPerfilG* perfil, LayoutCsb layout) {
  Descarga d;
  d.perfil = perfil;
  d.vcifrado_perfil = VersionCifradoPerfil(perfil);
  const std::string id = Campo(perfil->presentacion, sizeof perfil->presentacion);

  // The header, from the first session's buffer that can be read.
  unsigned char cab[CAB_LN];
  bool leida = false;
  const int n = NumSesionesQvn(perfil);
  for (int k = 0; k < n && !leida; ++k) {
    const std::string aplic = Campo(perfil->aplic_qvn[k], sizeof perfil->aplic_qvn[k]);
    char ruta[fichero_tampon::RUTA_MAX];
    if (TMP_Ruta(perfil->codigo_local, perfil->codigo_remoto, aplic.c_str(), 'R', ruta, sizeof ruta) != 1) continue;
    ambito = kAmbito;
    LogInfo(2, "[TMPUnload][%d][%s]\n", k, ruta);
    struct stat st;
    if (stat(ruta, &st) != 0) continue;
    leida = CAB_LeerDeTampon(ruta, cab) == 0;
  }
  if (!leida) {
    ambito = kAmbito;
    _Alarma(1, "[TMPUnload][%s]:Error al recuperar cabecera CSB", id.c_str());
    qvn::conv::MotivoFallo("cabecera CSB no leida de ningun tampon recibido de la presentacion %s", id.c_str());
    return kReadCtrl;
  }
  int rc = SesionesCabecera(d, cab);
  if (rc != 0) return rc;

  rc = CSBR_Preparar(perfil, layout);
  if (rc != 0) {
    CSBR_Cerrar();
    return rc;
  }
  for (const Sesion& s : d.sesiones) {
    unsigned nreg = 0;
    CSBR_PonDetalle("%s", "");
    rc = LeerTampon(d, s, &nreg);
    if (rc != 0) {
      ambito = kAmbito;
      _Alarma(1, "[TMPUnload][%s][RegN-%u][%s]:%s", s.ruta.c_str(), nreg, GetCodeText(rc), CSBR_Detalle());
      // Every refused file gets its reason: a failure that gave none of its
      // own gets the reader's, before the chain it stops can give one.
      qvn::conv::MotivoFallo("%s", CSBR_MotivoRechazo(rc, s.ruta.c_str(), nreg).c_str());
      CSBR_Error();
      return rc;
    }
  }
  return CSBR_Final();
}

}  // namespace

// The unload runs under its journal (server/lib/diario_descarga.h): a
// reception unloaded whole is never unloaded again, one killed while it
// delivered its files has its delivery completed, and whatever an unload
// that failed or was killed before its delivery left (appended bytes,
// temporary files) is undone before anything else is written.
int TMPUnload(const RegistroPerfilG* perfil, LayoutCsb layout) {
  signal(SIGPIPE, SIG_IGN);
  const std::string id = Campo(perfil->presentacion, sizeof perfil->presentacion);
  Environment env;
  EnvLookup(&env);
  const std::string ruta = qvn::srv::RutaDiarioDescarga(env.data != nullptr ? env.data : "..", id);
  qvn::srv::DiarioDescarga diario;
  bool terminada = false;
  // Only what its destination gives is acted on of what the journal names.
  const qvn::srv::AdmiteRuta admite =
      std::bind_front(Tmp_RutaDeDestino, Campo(perfil->destino_recepcion, sizeof perfil->destino_recepcion));
  if (!diario.Abrir(ruta, admite, &terminada)) {
    ambito = kAmbito;
    if (!diario.Motivo().empty()) {
      // Nothing it names is touched: the server sets it aside.
      _Alarma(1, "[TMPUnload][%s]:diario de descarga %s rechazado: %s", id.c_str(), ruta.c_str(),
              diario.Motivo().c_str());
      qvn::conv::MotivoFallo("diario de descarga %s rechazado: %s", ruta.c_str(), diario.Motivo().c_str());
    } else {
      _Alarma(1, "[TMPUnload][%s]:diario de descarga %s: %s", id.c_str(), ruta.c_str(), std::strerror(errno));
    }
    return kSaveRel;
  }
  if (terminada) {
    ambito = kAmbito;
    LogInfo(1, "[TMPUnload][%s]:descarga ya terminada, no se repite\n", id.c_str());
    return 0;
  }
  U_APL_PonDiario(&diario);
  int rc = Descargar(perfil, layout);
  // Every file whole and checked: now, and only now, under their names.
  if (rc == 0) rc = U_APL_Entregar();
  if (rc == 0 && !diario.Fin()) {
    ambito = kAmbito;
    _Alarma(1, "[TMPUnload][%s]:fin en el diario de descarga: %s", id.c_str(), std::strerror(errno));
    rc = kSaveRel;
  }
  if (rc != 0 && !diario.Deshacer()) {
    ambito = kAmbito;
    _Alarma(1, "[TMPUnload][%s]:no se deshace la descarga", id.c_str());
  }
  U_APL_PonDiario(nullptr);
  return rc;
}

int unload_presentation(const char* id, LayoutCsb layout) {
  RegistroPerfilG perfil;
  const int leido = LeerPerfilConversion(id, &perfil, kAmbito);
  if (leido != 0) return leido;
  return TMPUnload(&perfil, layout);
}

int ProgramaDescargador(int argc, char** argv, LayoutCsb layout) {
  const char* programa = argc > 0 ? argv[0] : "descargador";
  const bool ayuda = argc == 2 && std::strcmp(argv[1], "--help") == 0;
  if (argc != 2 || ayuda) {
    std::fprintf(stderr, "\n%s: Comando de descarga en QUIRVEN/G\n", programa);
    std::fprintf(stderr, "\nUso:\n%s <presentacion>\n", programa);
    return ayuda ? 0 : 1;
  }
  char id[kMaxId + 1] = {};
  std::snprintf(id, sizeof id, "%s", argv[1]);
  Environment env;
  EnvLookup(&env);
  ELogOpen(env.debug_level != 0 ? static_cast<unsigned>(env.debug_level) : 1U, nullptr);
  Task_SetBody(TAREA_ESCRIBIR, Task_Write);
  Cipher_RegistrarTarea();

  return ConversionEnMarco("CONVERSION EN RECEPCION", id, 'R', [&] { return unload_presentation(id, layout); });
}
