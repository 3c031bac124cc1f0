#include "convert/carga/carga.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/tampon/tampon.h"
#include "keystore/clave_tampon.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"
#include "convert/lib/perfil_conv.h"
#include "keystore/ckds.h"
#include "keystore/clave_defecto.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/ficheros.h"
#include "server/lib/codigos.h"

namespace {

constexpr const char* kAmbito = "carga";

constexpr int kOpenOut = 65;
constexpr int kReadCtrl = 66;
constexpr int kWriteCtrl = 67;
constexpr int kWriteData = 68;
constexpr int kZeroRec = 69;
constexpr int kAlloc = 70;
constexpr int kOpenCsb = 85;
constexpr int kNoPerfil = 87;
constexpr int kProfiles = 93;
constexpr int kCryptError = 98;

constexpr int kMinLnTampon = 252;
constexpr int kMaxLnTampon = fichero_tampon::MAX_DATOS + fichero_tampon::DIGITOS_NUMERO;
constexpr int kMinCsbRegistro = 1024;
constexpr int kMinRegistrosSesion = 200;

// Result of reading one CSB record.
enum class Lectura { kOk, kFin, kError };



// The built CSB, read in order. `pos` is where the stream stands (-1:
// unknown), so that reading on from where the last record ended needs no
// seek: a seek throws away the stream's buffer and costs a system call per
// record.
struct LectorCsb {
  FILE* f = nullptr;
  long pos = -1;
  std::unique_ptr<char[]> buffer;  // the stream's buffer, larger than stdio's
};

constexpr size_t kBufferLecturaCsb = 1 << 18;

// Reads the CSB record at *off: prefix and body. The end of the file
// before a prefix is the end of the CSB; a partial prefix, a body longer
// than `cap` or a short body is an error.
Lectura LeerRegistroCsb(LectorCsb& l, long* off, ClaveCSB* clave, unsigned char* registro, size_t cap) {
  if (l.pos != *off) {
    l.pos = -1;
    if (std::fseek(l.f, *off, SEEK_SET) != 0) return Lectura::kError;
    l.pos = *off;
  }
  const size_t n = std::fread(registro, 1, CSB_LN_CLAVE, l.f);
  l.pos += static_cast<long>(n);
  if (n == 0 && !std::ferror(l.f)) return Lectura::kFin;
  if (n != CSB_LN_CLAVE || CSB_UnpackClave(registro, clave) != 0 || clave->longitud < 0) return Lectura::kError;
  const size_t cuerpo = static_cast<size_t>(clave->longitud);
  if (CSB_LN_CLAVE + cuerpo > cap) return Lectura::kError;
  if (cuerpo > 0) {
    const size_t leido = std::fread(registro + CSB_LN_CLAVE, 1, cuerpo, l.f);
    l.pos += static_cast<long>(leido);
    if (leido != cuerpo) return Lectura::kError;
  }
  *off += static_cast<long>(CSB_LN_CLAVE + cuerpo);
  return Lectura::kOk;
}

// What a failed load must undo in one session's buffer.
struct Deshacer {
  std::string ruta;             // standard path
  bool enlace = false;          // the standard path is a link into the buffer directory
  bool creado = false;          // made by this load: deleted on failure
  bool existente = false;       // an accumulating load appended to it: restored on failure
  Control_tampon control{};     // its control record before the load
  std::vector<unsigned char> registro1;  // bytes of its record 1 (number and data)
  off_t tamano = 0;             // its size before the load
};

// Packing state of the buffer being loaded.
struct Empaquetado {
  FILE* f = nullptr;
  int L = 0;                    // buffer record length, number included
  int datos = 0;                // L - 12
  Resto_tampon reg;             // current buffer record (data area)
  int pos = 0;                  // fill position in the data area
  int ultimo = 0;               // last buffer record written
  int en_posicion = -1;         // the record the stream stands at (-1: unknown)
  bool cifrar = false;          // cipher version 1: every record after record 1
  DesBlock clave_datos{};       // data key in master-key form
  const char* sesion = "";
  std::unique_ptr<char[]> buffer;  // the stream's buffer: one write per record
  VolcadoPeriodico volcado{32 << 20};  // writeback of the buffer records every 32 MB
};

constexpr size_t kBufferTampon = 1 << 20;

// Gives the buffer file's stream a large buffer: the records are written in
// order through it, and flushed and synced once, when the load is complete.
void BufferTampon(Empaquetado& e) {
  e.buffer.reset(new (std::nothrow) char[kBufferTampon]);
  if (e.buffer != nullptr) setvbuf(e.f, e.buffer.get(), _IOFBF, kBufferTampon);
}

int EscribirTampon(Empaquetado& e, bool cifrar) {
  if (cifrar) {
    const int rc = CifrarDES(&e.clave_datos, e.reg.datos, e.datos, nullptr, CKDS_MODO_CBC);
    if (rc != CKDS_OK) {
      ambito = kAmbito;
      _Alarma(1, "[CSBToTampon]:Error de cifrado %d", rc);
      return kCryptError;
    }
  }
  e.reg.longitud = e.L;
  const int n = e.ultimo + 1;
  if (EscribirRegistroTamponSeguido(e.f, n, &e.reg, e.en_posicion != n) != 0) {
    ambito = kAmbito;
    _Alarma(1, "[CSBToTampon][%s]:Error de escritura (registro %d)", e.sesion, n);
    e.en_posicion = -1;
    return kWriteData;
  }
  e.en_posicion = n + 1;
  e.ultimo += 1;
  e.volcado.Escritos(fileno(e.f), e.L);
  std::memset(e.reg.datos, 0, static_cast<size_t>(e.datos));
  e.pos = 0;
  return 0;
}

int Flush(Empaquetado& e, bool cifrar) {
  if (e.pos == 0) return 0;
  return EscribirTampon(e, cifrar);
}

// Packs one CSB record (prefix and body, `n` bytes) into buffer records.
int CSBToTampon(Empaquetado& e, const unsigned char* registro, size_t n, bool dato, bool cifrar) {
  int rc = 0;
  if (!dato) {
    rc = Flush(e, cifrar);
    if (rc != 0) return rc;
  }
  size_t hecho = 0;
  while (n - hecho > 0 && n - hecho >= static_cast<size_t>(e.datos - e.pos)) {
    const size_t hueco = static_cast<size_t>(e.datos - e.pos);
    std::memcpy(e.reg.datos + e.pos, registro + hecho, hueco);
    hecho += hueco;
    e.pos = e.datos;
    rc = EscribirTampon(e, cifrar);
    if (rc != 0) return rc;
  }
  if (hecho < n) {
    std::memcpy(e.reg.datos + e.pos, registro + hecho, n - hecho);
    e.pos += static_cast<int>(n - hecho);
    if (!dato) rc = EscribirTampon(e, cifrar);
  }
  return rc;
}

// State of one LoadTampon.
struct CargaTampon {
  const RegistroPerfilG* perfil = nullptr;
  LectorCsb csb;
  long off = 0;
  unsigned char cabecera[CAB_LN] = {};  // the CSB's header, session codes filled in
  int version = 0;
  int vcifrado = 0;
  bool marca_comprimido = false;
  Reparto reparto;
  std::vector<unsigned char> registro;   // CSB record buffer (prefix + body)
  char tid[qvn::srv::kTidCapacidad] = {};
  std::vector<Deshacer> tocados;
  bool agotado = false;
};

// Accumulating load that goes on from earlier buffers (the CSB's numbering
// continues theirs): the sessions named by the earlier header, in its
// order, all of whose buffers must exist. The new records all go after the
// last record, into the last of them; the others get the new header only,
// so the records of the buffers still follow one another in header order.
// False when the earlier header or one of its buffers cannot be read.
bool SesionesPrevias(const RegistroPerfilG* p, std::vector<int>* orden) {
  orden->clear();
  char ruta[fichero_tampon::RUTA_MAX];
  const std::string primera = CampoPerfil(p->aplic_qvn[0], sizeof p->aplic_qvn[0]);
  unsigned char cab[CAB_LN];
  if (TMP_Ruta(p->codigo_local, p->codigo_remoto, primera.c_str(), 'E', ruta, sizeof ruta) != 1 ||
      CAB_LeerDeTampon(ruta, cab) != 0) {
    return false;
  }
  const int n = NumSesionesQvn(p);
  for (const std::string& codigo : CAB_Sesiones(cab)) {
    int encontrada = -1;
    for (int i = 0; i < n && encontrada < 0; ++i) {
      std::string aplic = CampoPerfil(p->aplic_qvn[i], sizeof p->aplic_qvn[i]);
      aplic.erase(aplic.find_last_not_of(' ') + 1);
      if (aplic == codigo) encontrada = i;
    }
    struct stat st;
    if (encontrada < 0 ||
        TMP_Ruta(p->codigo_local, p->codigo_remoto, codigo.c_str(), 'E', ruta, sizeof ruta) != 1 ||
        stat(ruta, &st) != 0) {
      ambito = kAmbito;
      _Alarma(1, "[TMPLoad][%s]:tampon de la carga anterior no disponible", codigo.c_str());
      orden->clear();
      return false;
    }
    orden->push_back(encontrada);
  }
  return !orden->empty();
}

// Prepares the data key (cipher version 1) and writes the header record as
// buffer record 1. `cab` is this buffer's copy of the header.
int Recipher_TKE_EMK(Empaquetado& e, bool existente, const Perfil_sesion& ps, CargaTampon& t, unsigned char* cab) {
  if (t.vcifrado == 1) {
    bool ok = carga_hmk() == CKDS_OK;
    DesBlock bk{};
    const char* paso = "";
    ok = ok && ClaveTamponSesion(ps.clave_emision, ps.clave_kek, &bk, &paso) == CKDS_OK;
    unsigned char k[8] = {};
    if (ok && !existente) {
      // A new data key; it travels in the header under the buffer key.
      ok = GenRandomKey(k) == CKDS_OK;
      if (ok) {
        std::memcpy(cab + CAB_OFF_CLAVE_DATOS, k, sizeof k);
        ok = CifrarDES(&bk, cab + CAB_OFF_CLAVE_DATOS, sizeof k, nullptr, CKDS_MODO_CBC) == CKDS_OK;
      }
    } else if (ok) {
      // The buffer's own data key, from its own record 1.
      std::memcpy(k, cab + CAB_OFF_CLAVE_DATOS, sizeof k);
      ok = DescifrarDES(&bk, k, sizeof k, nullptr, CKDS_MODO_CBC) == CKDS_OK;
    }
    if (ok) {
      KeyFromBytes(k, &e.clave_datos);
      ok = EncipherHMK(&e.clave_datos) == CKDS_OK;
    }
    DesBorra(k, sizeof k);
    DesBorra(&bk, sizeof bk);
    if (!ok) {
      ambito = kAmbito;
      _Alarma(1, "[TMP %s][Recipher_TKE_EMK]", ps.sesion);
      return kCryptError;
    }
    e.cifrar = true;
  }
  unsigned char registro[CAB_LN_TOTAL];
  ClaveCSB clave;
  clave.nreg = 1;
  clave.id = CSB_CABECERA;
  clave.longitud = CAB_LN;
  CSB_PackClave(&clave, registro);
  std::memcpy(registro + CSB_LN_CLAVE, cab, CAB_LN);
  std::memset(e.reg.datos, 0, sizeof e.reg.datos);
  e.pos = 0;
  const int rc = CSBToTampon(e, registro, sizeof registro, false, false);
  return rc;
}

// Copies the session's share of CSB records into its buffer.
int CopiarReparto(CargaTampon& t, Empaquetado& e, bool ultima) {
  int registros = 0, ficheros = 0;
  for (;;) {
    const long inicio = t.off;
    ClaveCSB clave;
    const Lectura l = LeerRegistroCsb(t.csb, &t.off, &clave, t.registro.data(), t.registro.size());
    if (l == Lectura::kFin) {
      t.agotado = true;
      break;
    }
    if (l == Lectura::kError) {
      ambito = kAmbito;
      _Alarma(1, "[LoadTampon][NRegCSB=%d][Ln=%d][Max=%d]\n", static_cast<int>(clave.nreg), clave.longitud,
              static_cast<int>(t.registro.size() - CSB_LN_CLAVE));
      return kReadCtrl;
    }
    ++registros;
    if (clave.id == CSB_INICIO) ++ficheros;
    if (!ultima && ((t.reparto.criterio == CAB_CRITERIO_VOLUMEN && registros >= t.reparto.registros) ||
                    (t.reparto.criterio == CAB_CRITERIO_FICHEROS && ficheros > t.reparto.ficheros))) {
      // This record begins the next session's share.
      t.off = inicio;
      break;
    }
    const int rc = CSBToTampon(e, t.registro.data(), CSB_LN_CLAVE + static_cast<size_t>(clave.longitud),
                               clave.id == CSB_DATO, e.cifrar);
    if (rc != 0) return rc;
  }
  return Flush(e, e.cifrar);
}

// Saves what an accumulating load may have to restore.
bool Guardar(FILE* f, int L, Deshacer& d) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return false;
  d.tamano = st.st_size;
  d.registro1.assign(static_cast<size_t>(L), 0);
  if (std::fseek(f, fichero_tampon::OFF_PRIMER_REGISTRO, SEEK_SET) != 0) return false;
  const size_t n = std::fread(d.registro1.data(), 1, d.registro1.size(), f);
  d.registro1.resize(n);
  return !std::ferror(f);
}

void Restaurar(const Deshacer& d) {
  // A converter whose server died touches nothing: the path may name the
  // buffer a restarted server's load made.
  if (!TMP_Vigente()) return;
  if (d.creado) {
    if (d.enlace) Borralink(d.ruta.c_str());
    else FileDelete(d.ruta.c_str());
    return;
  }
  if (!d.existente) return;
  FILE* f = AbrirFicheroTampon(d.ruta.c_str());
  bool ok = f != nullptr && EscribirRegistroControl(f, &d.control) == 0 &&
            std::fseek(f, fichero_tampon::OFF_PRIMER_REGISTRO, SEEK_SET) == 0 &&
            std::fwrite(d.registro1.data(), 1, d.registro1.size(), f) == d.registro1.size() && std::fflush(f) == 0 &&
            ftruncate(fileno(f), d.tamano) == 0;
  if (f != nullptr) std::fclose(f);
  if (!ok) {
    ambito = kAmbito;
    _Alarma(0, "[TMPLoad][%s]:no se pudo restaurar el tampon anterior", d.ruta.c_str());
  }
}

// The control record of a new buffer: the CSB's version, the cipher
// scheme and the compression mark of its header, record length L.
void ControlNuevo(const RegistroPerfilG* p, const Perfil_sesion& ps, int version, int vcifrado, bool comprimido,
                  int L, Control_tampon* ctl) {
  TMP_NuevoRegistroControl(ctl);
  ctl->formato = version * 10;
  ctl->longitud = L;
  if (comprimido) ctl->marca = 'F';
  if (vcifrado != 0) {
    ctl->cifrado = 'S';
    if (vcifrado == 1) {
      ctl->autenticacion = '1';
      std::memcpy(ctl->clave, ps.clave_emision, sizeof ctl->clave);
    } else if (vcifrado == 3) {
      ctl->esquema = 3;
      ctl->autenticacion = std::strncmp(p->autenticacion, "RSA", 4) == 0 ? '2' : '1';
    } else if (vcifrado == 5) {
      ctl->esquema = 5;
      ctl->autenticacion = '2';
      ctl->algoritmo = p->confidencialidad[0];
    }
  }
}

// Where a new buffer of application `aplic` goes: its standard path `ruta`,
// or, with a buffer directory in the profile, a file there (*fichero) that
// the standard path links to (*enlace). Makes the directories.
void Ubicacion(const RegistroPerfilG* p, const std::string& aplic, const char* ruta, std::string* fichero,
               std::string* enlace) {
  *fichero = ruta;
  enlace->clear();
  std::string dir_tampon = CampoPerfil(p->directorio_tampon, sizeof p->directorio_tampon);
  StrTrimBlanks(dir_tampon.data(), 0);
  dir_tampon.resize(std::strlen(dir_tampon.c_str()));
  if (!dir_tampon.empty()) {
    char nombre[64];
    std::snprintf(nombre, sizeof nombre, "/%.9s/%.9s/%.6sE", p->codigo_local, p->codigo_remoto, aplic.c_str());
    *fichero = dir_tampon + nombre;
    *enlace = ruta;
    CrearDirectoriosTampon(*enlace);
    ambito = kAmbito;
    LogInfo(2, "[TMP_Crea][%s][%s]\n", fichero->c_str(), enlace->c_str());
  }
  CrearDirectoriosTampon(*fichero);
}

// Loads session `sesion`: its share of the CSB when `copiar` (all the rest
// when `ultima`), else only the new header in its record 1.
int TMPLoad(CargaTampon& t, int sesion, bool copiar, bool ultima) {
  const RegistroPerfilG* p = t.perfil;
  const std::string aplic = CampoPerfil(p->aplic_qvn[sesion], sizeof p->aplic_qvn[sesion]);
  Perfil_sesion ps;
  if (CodesToSesion(nullptr, p->codigo_local, p->codigo_remoto, aplic.c_str(), &ps) != 0) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%.9s-%.9s-%s]:No existe perfil QUIrven/P", p->codigo_local, p->codigo_remoto,
            aplic.c_str());
    return kNoPerfil;
  }
  if (t.vcifrado == 1 && (ps.version_cripto == 0 || ps.cambio_clave != 0)) {
    ambito = kAmbito;
    _Alarma(1, "[TMP %s][CFG]:Cifrado V2.2 incompatible con perfil QUIrven/P", ps.sesion);
    return kProfiles;
  }
  const int L = ps.longitud_tampon;
  if (L < kMinLnTampon || L > kMaxLnTampon) {
    ambito = kAmbito;
    _Alarma(1, "[TMP %s][CFG]:Longitud Tampon invalida (%d)", ps.sesion, L);
    return kProfiles;
  }
  char ruta[fichero_tampon::RUTA_MAX];
  if (TMP_Ruta(p->codigo_local, p->codigo_remoto, aplic.c_str(), 'E', ruta, sizeof ruta) != 1) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%s]:Error %d", aplic.c_str(), kOpenOut);
    return kOpenOut;
  }
  ambito = kAmbito;
  LogInfo(1, "[TMPLoad][%s][%s]\n", ps.sesion, ruta);

  Deshacer d;
  d.ruta = ruta;
  Empaquetado e;
  e.L = L;
  e.datos = L - fichero_tampon::DIGITOS_NUMERO;
  e.sesion = ps.sesion;
  std::memset(e.reg.datos, 0, sizeof e.reg.datos);
  unsigned char cab[CAB_LN];
  std::memcpy(cab, t.cabecera, CAB_LN);
  Control_tampon ctl;
  struct stat st;
  const bool existe = p->tipo_carga[0] == 'A' && lstat(ruta, &st) == 0;
  int rc = 0;
  if (!existe) {
    ControlNuevo(p, ps, t.version, t.vcifrado, t.marca_comprimido, L, &ctl);
    std::string fichero, enlace;
    Ubicacion(p, aplic, ruta, &fichero, &enlace);
    e.f = TMP_Crea(fichero.c_str(), enlace.empty() ? nullptr : enlace.c_str());
    if (e.f == nullptr) {
      ambito = kAmbito;
      _Alarma(1, "[TMPLoad][%s]:Error %d", ruta, kOpenOut);
      return kOpenOut;
    }
    BufferTampon(e);
    d.creado = true;
    d.enlace = !enlace.empty();
    t.tocados.push_back(d);
    if (EscribirRegistroControl(e.f, &ctl) != 0) {
      ambito = kAmbito;
      _Alarma(1, "[TMPLoad][%s]:Error %d", ruta, kWriteCtrl);
      std::fclose(e.f);
      return kWriteCtrl;
    }
    e.ultimo = 0;
    rc = Recipher_TKE_EMK(e, false, ps, t, cab);
  } else {
    e.f = AbrirFicheroTampon(ruta);
    if (e.f == nullptr) {
      ambito = kAmbito;
      _Alarma(1, "[TMPLoad][%s]:Error %d", ruta, kOpenOut);
      return kOpenOut;
    }
    BufferTampon(e);
    if (LeerRegistroControl(e.f, &ctl) != 0) {
      ambito = kAmbito;
      _Alarma(1, "[TMPLoad][%s]:Error %d", ruta, kReadCtrl);
      std::fclose(e.f);
      return kReadCtrl;
    }
    if (ctl.longitud != L) {
      // Appending records of another length would corrupt the buffer.
      ambito = kAmbito;
      _Alarma(1, "[TMP %s][CFG]:Longitud Tampon %d distinta de la del tampon existente (%d)", ps.sesion, L,
              ctl.longitud);
      std::fclose(e.f);
      return kProfiles;
    }
    d.existente = true;
    d.control = ctl;
    unsigned char previa[CAB_LN];
    if (!Guardar(e.f, L, d) ||
        !CAB_DeRegistro1(d.registro1.data() + fichero_tampon::DIGITOS_NUMERO,
                             d.registro1.size() > static_cast<size_t>(fichero_tampon::DIGITOS_NUMERO)
                                 ? d.registro1.size() - fichero_tampon::DIGITOS_NUMERO
                                 : 0,
                             previa)) {
      ambito = kAmbito;
      _Alarma(1, "[TMPLoad][%s]:Error %d", ruta, kReadCtrl);
      std::fclose(e.f);
      return kReadCtrl;
    }
    t.tocados.push_back(d);
    // The buffer keeps its own data key (cipher version 1).
    std::memcpy(cab + CAB_OFF_CLAVE_DATOS, previa + CAB_OFF_CLAVE_DATOS, 8);
    e.ultimo = 0;
    rc = Recipher_TKE_EMK(e, true, ps, t, cab);
    if (ctl.total > 0) e.ultimo = ctl.total;
  }
  if (rc == 0) {
    ambito = kAmbito;
    LogInfo(2, "[TMP_Datos][nReg=%d][Offset=%ld]\n", e.ultimo, t.off);
    if (copiar) rc = CopiarReparto(t, e, ultima);
  }
  if (rc == 0 && e.ultimo == 0) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%s]:tampon vacio", ruta);
    rc = kZeroRec;
  }
  if (rc == 0) {
    ctl.total = e.ultimo;
    ctl.cargado = 'C';
    std::snprintf(ctl.IDTransmision, sizeof ctl.IDTransmision, "E%.30s", t.tid);
    // The load is complete only once the buffer is on disk: the records
    // and the control record are flushed, then synced, before the loaded
    // state goes out.
    if (EscribirRegistroControl(e.f, &ctl) != 0 || fsync(fileno(e.f)) != 0) {
      ambito = kAmbito;
      _Alarma(1, "[TMPLoad][%s]:Error %d", ruta, kWriteCtrl);
      rc = kWriteCtrl;
    }
  }
  if (std::fclose(e.f) != 0 && rc == 0) rc = kWriteCtrl;
  DesBorra(&e.clave_datos, sizeof e.clave_datos);
  return rc;
}

}  // namespace

void CrearDirectoriosTampon(const std::string& fichero) {
  const size_t barra = fichero.rfind('/');
  if (barra == std::string::npos) return;
  const std::string remoto = fichero.substr(0, barra);
  const size_t barra2 = remoto.rfind('/');
  if (barra2 != std::string::npos) CreateDirDatos(remoto.substr(0, barra2).c_str());
  CreateDirDatos(remoto.c_str());
}

Reparto CalcularReparto(int criterio, int n, uint64_t ultimo, int ficheros) {
  Reparto r;
  r.criterio = criterio;
  if (n < 1) n = 1;
  const float b = static_cast<float>(ultimo);
  const float f = static_cast<float>(ficheros);
  const float sesiones = static_cast<float>(n);
  r.registros = static_cast<int>(b / sesiones + 0.5f);
  if (r.registros < kMinRegistrosSesion) r.registros = kMinRegistrosSesion;
  r.ficheros = static_cast<int>(f / sesiones + 0.5f);
  if (r.ficheros < 1) r.ficheros = 1;
  int g = 1;
  if (criterio == CAB_CRITERIO_VOLUMEN) g = static_cast<int>(b / static_cast<float>(r.registros) + 0.5f);
  else if (criterio == CAB_CRITERIO_FICHEROS) g = static_cast<int>(f / static_cast<float>(r.ficheros) + 0.5f);
  if (criterio == CAB_CRITERIO_VOLUMEN || criterio == CAB_CRITERIO_FICHEROS) {
    if (g > n) g = n;
    if (g < 1) g = 1;
  }
  r.sesiones = g;
  return r;
}

namespace {

// True when the CSB goes on from an earlier load: its first record after
// the header does not carry number 2.
bool ContinuaCarga(CargaTampon& t) {
  long off = t.off;
  ClaveCSB clave;
  const bool ok = LeerRegistroCsb(t.csb, &off, &clave, t.registro.data(), t.registro.size()) == Lectura::kOk;
  return ok && clave.nreg > 2;
}

}  // namespace

int LoadTampon(const RegistroPerfilG* perfil, const char* ruta_csb, int ficheros) {
  CargaTampon t;
  t.perfil = perfil;
  t.csb.f = FileOpen(ruta_csb, FILE_LEE);
  if (t.csb.f == nullptr) {
    ambito = kAmbito;
    _Alarma(0, "[TMPLoad][%s]:Error %d", ruta_csb, kOpenCsb);
    return kOpenCsb;
  }
  t.csb.buffer.reset(new (std::nothrow) char[kBufferLecturaCsb]);
  if (t.csb.buffer != nullptr) setvbuf(t.csb.f, t.csb.buffer.get(), _IOFBF, kBufferLecturaCsb);
  t.registro.assign(CAB_LN_TOTAL, 0);
  ClaveCSB clave;
  RegistroCabecera cab;
  if (LeerRegistroCsb(t.csb, &t.off, &clave, t.registro.data(), t.registro.size()) != Lectura::kOk ||
      clave.id != CSB_CABECERA || clave.longitud != CAB_LN ||
      CAB_Leer(t.registro.data() + CSB_LN_CLAVE, &cab) != 0) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%s][LeerRegistroCSB]:reg %d\n", ruta_csb, static_cast<int>(clave.nreg));
    std::fclose(t.csb.f);
    return kReadCtrl;
  }
  std::memcpy(t.cabecera, t.registro.data() + CSB_LN_CLAVE, CAB_LN);
  t.version = static_cast<int>(cab.version);
  t.vcifrado = cab.vcifrado;
  t.marca_comprimido = cab.comprimido != 0;

  const int n = NumSesionesQvn(perfil);
  ambito = kAmbito;
  LogInfo(1, "[LoadTampon][Ficheros=%d][Sesiones=%d]\n", ficheros, n);
  if (n == 0) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%.27s]:presentacion sin sesiones", perfil->presentacion);
    std::fclose(t.csb.f);
    return kProfiles;
  }
  t.reparto = CalcularReparto(cab.criterio, n, cab.ultimo_registro, ficheros);
  if (t.vcifrado != 0 && t.vcifrado != 1 && t.vcifrado != 3 && t.vcifrado != 5) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%s][Cabecera CSB]:Cifrado invalido (%X)", ruta_csb, t.vcifrado);
    std::fclose(t.csb.f);
    return kReadCtrl;
  }
  int mayor = static_cast<int>(cab.ln_max);
  if (mayor < kMinCsbRegistro) mayor = kMinCsbRegistro;
  ambito = kAmbito;
  LogInfo(2, "[LoadTampon][CSBLongMaxF=%d]\n", static_cast<int>(cab.ln_max));
  ambito = kAmbito;
  LogInfo(2, "[LoadTampon][CSBRecordSize=%d]\n", mayor + CSB_LN_CLAVE);
  try {
    t.registro.assign(static_cast<size_t>(mayor + CSB_LN_CLAVE), 0);
  } catch (const std::bad_alloc&) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%s]:alloc error", ruta_csb);
    std::fclose(t.csb.f);
    return kAlloc;
  }
  // The sessions to load, in order; only those from `primera_copia` on get
  // CSB records.
  std::vector<int> orden;
  size_t primera_copia = 0;
  if (perfil->tipo_carga[0] == 'A' && ContinuaCarga(t)) {
    if (!SesionesPrevias(perfil, &orden)) {
      std::fclose(t.csb.f);
      return kReadCtrl;
    }
    primera_copia = orden.size() - 1;
  } else {
    for (int i = 0; i < t.reparto.sesiones; ++i) orden.push_back(i);
  }
  ambito = kAmbito;
  LogInfo(1, "[LoadTampon][TamponesToUse=%d]\n", static_cast<int>(orden.size()));

  // The header copy names the sessions that carry the CSB.
  std::vector<std::string> codigos;
  for (int k : orden) codigos.push_back(CampoPerfil(perfil->aplic_qvn[k], sizeof perfil->aplic_qvn[k]));
  CAB_PonerSesiones(t.cabecera, codigos, t.version < 50 && perfil->ascii_ebcdic[0] == 'E');

  tid_gen(t.tid, static_cast<int>(getpid()));

  int rc = 0;
  for (size_t k = 0; k < orden.size() && rc == 0 && !t.agotado; ++k) {
    rc = TMPLoad(t, orden[k], k >= primera_copia, k + 1 == orden.size());
  }

  std::fclose(t.csb.f);
  if (TMP_Vigente()) FileDelete(ruta_csb);
  if (rc != 0) {
    // Buffers made by this load go; buffers it appended to get back their
    // earlier state.
    for (auto it = t.tocados.rbegin(); it != t.tocados.rend(); ++it) Restaurar(*it);
  }
  return rc;
}

// ---- Direct load ----

struct TamponDirecto {
  const RegistroPerfilG* perfil = nullptr;
  Perfil_sesion ps{};
  std::string fichero;   // where the buffer ends up
  std::string enlace;    // the standard path linking to it, with a buffer directory
  std::string temporal;  // the buffer while it is loaded
  Empaquetado e;
  long fin = 0;              // CSB bytes appended
  std::vector<long> inicio;  // CSB offset of the first data byte of buffer record k + 1
  bool terminado = false;
};

void TamponDirectoBorrar::operator()(TamponDirecto* d) const {
  if (d->e.f != nullptr) std::fclose(d->e.f);
  if (!d->terminado && TMP_Vigente()) ::unlink(d->temporal.c_str());
  delete d;
}

PtrTamponDirecto AbrirTamponDirecto(const RegistroPerfilG* p, int vcifrado, int criterio) {
  if (p->tipo_carga[0] == 'A' || vcifrado == 1) return nullptr;
  const int n = NumSesionesQvn(p);
  if (n < 1 || (n > 1 && (criterio == CAB_CRITERIO_VOLUMEN || criterio == CAB_CRITERIO_FICHEROS))) return nullptr;
  PtrTamponDirecto d(new TamponDirecto);
  d->perfil = p;
  const std::string aplic = CampoPerfil(p->aplic_qvn[0], sizeof p->aplic_qvn[0]);
  if (CodesToSesion(nullptr, p->codigo_local, p->codigo_remoto, aplic.c_str(), &d->ps) != 0) return nullptr;
  const int L = d->ps.longitud_tampon;
  if (L < kMinLnTampon || L > kMaxLnTampon) return nullptr;
  char ruta[fichero_tampon::RUTA_MAX];
  if (TMP_Ruta(p->codigo_local, p->codigo_remoto, aplic.c_str(), 'E', ruta, sizeof ruta) != 1) return nullptr;
  Ubicacion(p, aplic, ruta, &d->fichero, &d->enlace);
  // A standard path that links elsewhere without a buffer directory is
  // written through, as the file path always did.
  if (d->enlace.empty() && Islink(ruta)) return nullptr;
  d->temporal = d->fichero + ".carga";
  ambito = kAmbito;
  LogInfo(1, "[TMPLoad][%s][%s]\n", d->ps.sesion, ruta);
  Empaquetado& e = d->e;
  e.f = FileOpenDatos(d->temporal.c_str(), FILE_CREA);
  if (e.f == nullptr) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%s]:Error %d", d->temporal.c_str(), kOpenOut);
    return nullptr;
  }
  BufferTampon(e);
  e.L = L;
  e.datos = L - fichero_tampon::DIGITOS_NUMERO;
  e.sesion = d->ps.sesion;
  std::memset(e.reg.datos, 0, sizeof e.reg.datos);
  Control_tampon ctl;
  TMP_NuevoRegistroControl(&ctl);
  ctl.longitud = L;
  if (EscribirRegistroControl(e.f, &ctl) != 0) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%s]:Error %d", d->temporal.c_str(), kWriteCtrl);
    return nullptr;
  }
  return d;
}

long FinTamponDirecto(const TamponDirecto& d) { return d.fin; }

int AnadirTamponDirecto(TamponDirecto& d, const unsigned char* registro, size_t n, bool dato) {
  Empaquetado& e = d.e;
  if (!dato) {
    const int rc = Flush(e, false);
    if (rc != 0) return rc;
  }
  // The record's bytes go on from (record e.ultimo + 1, position e.pos):
  // note where each buffer record it begins starts in the CSB.
  if (e.pos == 0) d.inicio.push_back(d.fin);
  for (size_t off = static_cast<size_t>(e.datos - e.pos); off < n; off += static_cast<size_t>(e.datos)) {
    d.inicio.push_back(d.fin + static_cast<long>(off));
  }
  const int rc = CSBToTampon(e, registro, n, dato, false);
  d.fin += static_cast<long>(n);
  return rc;
}

int ReescribirTamponDirecto(TamponDirecto& d, long off, const void* datos, size_t n) {
  Empaquetado& e = d.e;
  const unsigned char* src = static_cast<const unsigned char*>(datos);
  if (off < 0 || off + static_cast<long>(n) > d.fin) return kWriteData;
  bool volcado = false;
  while (n > 0) {
    const auto it = std::upper_bound(d.inicio.begin(), d.inicio.end(), off);
    if (it == d.inicio.begin()) return kWriteData;
    const size_t k = static_cast<size_t>(it - d.inicio.begin()) - 1;
    const long base = d.inicio[k];
    const long usado = (k + 1 < d.inicio.size() ? d.inicio[k + 1] : d.fin) - base;
    const long pos = off - base;
    if (pos >= usado) return kWriteData;
    const size_t parte = std::min(n, static_cast<size_t>(usado - pos));
    const int numero = static_cast<int>(k) + 1;
    if (numero == e.ultimo + 1) {
      // The record being filled: still in memory.
      std::memcpy(e.reg.datos + pos, src, parte);
    } else {
      if (!TMP_Vigente() || (!volcado && std::fflush(e.f) != 0)) return kWriteData;
      volcado = true;
      const off_t donde = fichero_tampon::OFF_PRIMER_REGISTRO + static_cast<off_t>(numero - 1) * e.L +
                          fichero_tampon::DIGITOS_NUMERO + pos;
      if (::pwrite(fileno(e.f), src, parte, donde) != static_cast<ssize_t>(parte)) {
        ambito = kAmbito;
        _Alarma(1, "[CSBToTampon][%s]:Error de escritura (registro %d)", e.sesion, numero);
        return kWriteData;
      }
    }
    off += static_cast<long>(parte);
    src += parte;
    n -= parte;
  }
  return 0;
}

int TerminarTamponDirecto(TamponDirecto& d, const unsigned char* cab, int version, int vcifrado, bool comprimido) {
  Empaquetado& e = d.e;
  const RegistroPerfilG* p = d.perfil;
  int rc = Flush(e, false);
  if (rc != 0) return rc;
  unsigned char copia[CAB_LN];
  std::memcpy(copia, cab, CAB_LN);
  CAB_PonerSesiones(copia, {CampoPerfil(p->aplic_qvn[0], sizeof p->aplic_qvn[0])},
                    version < 50 && p->ascii_ebcdic[0] == 'E');
  rc = ReescribirTamponDirecto(d, CSB_LN_CLAVE, copia, CAB_LN);
  if (rc != 0) return rc;
  Control_tampon ctl;
  ControlNuevo(p, d.ps, version, vcifrado, comprimido, e.L, &ctl);
  ctl.total = e.ultimo;
  ctl.cargado = 'C';
  char tid[qvn::srv::kTidCapacidad] = {};
  tid_gen(tid, static_cast<int>(getpid()));
  std::snprintf(ctl.IDTransmision, sizeof ctl.IDTransmision, "E%.30s", tid);
  // Whole, marked loaded and on disk before it takes the buffer's name.
  bool ok = EscribirRegistroControl(e.f, &ctl) == 0 && fsync(fileno(e.f)) == 0;
  ok = std::fclose(e.f) == 0 && ok;
  e.f = nullptr;
  // The buffer takes its name only while this load's server lives.
  ok = ok && TMP_Vigente() && (d.enlace.empty() || Crealink(d.fichero.c_str(), d.enlace.c_str()) == 0);
  ok = ok && TMP_Vigente() && std::rename(d.temporal.c_str(), d.fichero.c_str()) == 0;
  if (ok) {
    d.terminado = true;
    const std::string dir = d.fichero.substr(0, d.fichero.rfind('/') + 1);
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    // Not durable under its name: a failed load leaves no buffer.
    if (!ok) {
      ::unlink(d.fichero.c_str());
      if (!d.enlace.empty()) ::unlink(d.enlace.c_str());
    }
  }
  if (!ok) {
    ambito = kAmbito;
    _Alarma(1, "[TMPLoad][%s]:Error %d", d.fichero.c_str(), kWriteCtrl);
    return kWriteCtrl;
  }
  return 0;
}
