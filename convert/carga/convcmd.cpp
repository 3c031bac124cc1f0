#include "convert/carga/convcmd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "common/estado/alarma.h"
#include "common/misc/dir_programa.h"
#include "common/misc/lugar.h"
#include "common/estado/envvars.h"
#include "common/misc/ascii.h"
#include "common/misc/ruta_tecleada.h"
#include "common/qvn_g/codigos.h"
#include "common/tampon/tampon.h"
#include "convert/carga/apl_load.h"
#include "convert/carga/carga.h"
#include "convert/cipher/thrcipher.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "convert/lib/motivo.h"
#include "convert/lib/perfil_conv.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/ficheros.h"
#include "platform/utiles/fechas.h"
#include "platform/utiles/version.h"
#include "platform/utiles/vida.h"
#include "server/lib/ff_cliente.h"
#include "server/lib/gsts.h"
#include "server/lib/cerrojo_carga.h"
#include "server/lib/identificador.h"
#include "server/core/punto_parada.h"

namespace {

constexpr const char* kAmbito = "convcmd";
constexpr int kOpenIn = 64;
constexpr int kOpenOut = 65;
constexpr int kNoPerfil = 87;
constexpr int kNoFiles = 90;
constexpr int kProfiles = 93;
constexpr int kRutaMax = 256;
constexpr uint32_t kLnRegistroLista = 4020;
constexpr size_t kMaxId = 32;


// Template record of an emission-file entry.
RegistroRel Plantilla(const RegistroFicheroG& e) {
  RegistroRel r;
  REL_Limpiar(&r);
  r.formato = e.formato[0];
  r.alfabeto_local = e.alfabeto[0];
  if (e.traducir[0] == 'S' && e.formato[0] != 'B') {
    r.alfabeto_csb = e.alfabeto[0] == 'E' ? 'A' : 'E';
  } else {
    r.alfabeto_csb = e.alfabeto[0];
  }
  if (e.formato[0] == 'F') r.delimitador = e.delimitador[0];
  r.comprimido = e.compresion[0] == 'F' ? 1 : 0;
  const std::string ln = CampoPerfil(e.longitud_registro, sizeof e.longitud_registro);
  char* fin = nullptr;
  const unsigned long v = std::strtoul(ln.c_str(), &fin, 10);
  r.ln_registro = fin != ln.c_str() && v <= 0xFFFFFFFFUL ? static_cast<uint32_t>(v) : 0;
  return r;
}

// A binary record of the request-file and signed-file lists.
void ComoBinario(RegistroRel& r) {
  r.formato = 'B';
  r.alfabeto_local = 'N';
  r.alfabeto_csb = 'N';
  r.delimitador = 0;
  r.ln_registro = kLnRegistroLista;
}

bool PonerRuta(RegistroRel& r, const std::string& ruta) {
  char buf[kRutaMax + 1] = {};
  if (ruta.size() >= kRutaMax) return false;
  std::memcpy(buf, ruta.data(), ruta.size());
  if (GetFullFileName(buf, kRutaMax) != 1 || std::strlen(buf) >= sizeof r.path) return false;
  REL_CopiarTexto(r.path, sizeof r.path, buf);
  return true;
}

// The listed files as listed, one per record of the list.
using Listados = std::vector<FicheroListado>;

// Lists `ruta` (a record made from `plantilla`) with the identity of the
// file its name leads to under the rule of the installation's links and
// files (AbrirAplicacion): the file is opened and closed again, so that a
// list of any length keeps no descriptor; the load reaches it again by the
// same rule when it reads it, and reads it only while it is this file. A
// missing file is listed as missing (the load skips it); a refused link or
// file is not listed: its reason, with the entry (`donde`), goes into
// *rechazados, and the rest loads. 0, or 64 (the reason kept) when the
// file cannot be opened or its name is too long. `clave` gets the file's
// device and inode (0, 0 when none).
int Listar(const std::string& ruta, const RegistroRel& plantilla, const std::string& donde,
           std::vector<RegistroRel>& lista, Listados& listados, std::vector<std::string>* rechazados,
           std::pair<dev_t, ino_t>* clave) {
  *clave = {0, 0};
  RegistroRel n = plantilla;
  if (!PonerRuta(n, ruta)) {
    ambito = kAmbito;
    _Alarma(1, "[ListaFicheros][%s]:nombre de fichero demasiado largo", ruta.c_str());
    return kOpenIn;
  }
  int fd = -1;
  std::string real, motivo;
  FicheroListado listado;
  switch (AbrirAplicacion(n.path, &fd, &real, &motivo)) {
    case Apertura::kAbierto: {
      struct stat st;
      const bool visto = fstat(fd, &st) == 0;
      const int e = errno;
      close(fd);
      if (!visto) {
        motivo = "fichero " + RutaLegible(n.path) + ": no se puede leer su estado: " + std::strerror(e);
        ambito = kAmbito;
        LogInfo(1, "[ListaFicheros]%s: %s\n", donde.c_str(), motivo.c_str());
        qvn::conv::MotivoFallo("%s%s", motivo.c_str(), donde.c_str());
        return kOpenIn;
      }
      listado = {true, st.st_dev, st.st_ino};
      *clave = {st.st_dev, st.st_ino};
      break;
    }
    case Apertura::kFalta:
      break;
    case Apertura::kRechazado:
      ambito = kAmbito;
      LogInfo(1, "[ListaFicheros]%s: %s\n", donde.c_str(), motivo.c_str());
      rechazados->push_back(motivo + donde);
      return 0;
    case Apertura::kError:
      ambito = kAmbito;
      LogInfo(1, "[ListaFicheros]%s: %s\n", donde.c_str(), motivo.c_str());
      qvn::conv::MotivoFallo("%s%s", motivo.c_str(), donde.c_str());
      return kOpenIn;
  }
  lista.push_back(n);
  listados.push_back(listado);
  return 0;
}

// Files already loaded: records of "E.rel" whose result is 0.
int FicherosCargados(const std::string& ruta_rel) {
  FILE* f = std::fopen(ruta_rel.c_str(), "rb");
  if (f == nullptr) return 0;
  int n = 0;
  RegistroRel r;
  while (REL_Leer(f, &r) == 1) {
    if (r.resultado == 0) ++n;
  }
  std::fclose(f);
  return n;
}

int ListaPeticion(const std::string& ruta_req, std::vector<RegistroRel>& lista, Listados& listados,
                  std::vector<std::string>* rechazados) {
  FILE* f = std::fopen(ruta_req.c_str(), "rb");
  if (f == nullptr) {
    ambito = kAmbito;
    _Alarma(0, "[ListaFicherosBD][%s]:fopen", ruta_req.c_str());
    return kNoFiles;
  }
  std::string contenido;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) contenido.append(buf, n);
  std::fclose(f);
  RegistroRel r;
  REL_Limpiar(&r);
  ComoBinario(r);
  for (const std::string& linea : LineasPeticion(contenido)) {
    std::pair<dev_t, ino_t> clave;
    const int rc = Listar(linea, r, " (peticion " + RutaLegible(ruta_req) + ")", lista, listados, rechazados, &clave);
    if (rc != 0) return rc;
  }
  return 0;
}

bool ExtensionFirma(const char* nombre) {
  const char* punto = std::strrchr(nombre, '.');
  if (punto == nullptr) return false;
  return AsciiIgualSinCaso(punto + 1, "xsig") || AsciiIgualSinCaso(punto + 1, "p7b");
}

int ListaFF(const RegistroPerfilG& p, const Environment& env, std::vector<RegistroRel>& lista, Listados& listados,
            std::vector<std::string>* rechazados) {
  const std::string id = CampoPerfil(p.presentacion, sizeof p.presentacion);
  unsigned long numero = 0;
  RegistroFicheroG e;
  while (LeerFicheroZOP(id.c_str(), &numero, &e) == 0) {
    std::string app = CampoPerfil(e.nombre_fichero, sizeof e.nombre_fichero);
    StrTrimBlanks(app.data(), 0);
    app.resize(std::strlen(app.c_str()));
    ambito = kAmbito;
    LogInfo(1, "[ListaFicherosFirmados][Presentacion_G=%s][Aplicacion_FF=%s]\n", id.c_str(), app.c_str());
    int qid = -1, anunciados = 0;
    const int rc = FF_ConsultaFicheros(app.c_str(), &qid, &anunciados, 1);
    if (rc != 0) {
      char texto[256];
      FF_TextoError(rc, texto, sizeof texto);
      ambito = kAmbito;
      LogInfo(1, "[FF_ConsultaFicheros][%s]:%s.\n", app.c_str(), texto);
      FF_ConsultaFicheros_End(qid);
      continue;
    }
    const RegistroRel plantilla = Plantilla(e);
    int recibidos = 0;
    char nombre[kRutaMax];
    int r;
    while ((r = FF_ConsultaFicheros_Next(qid, nombre, sizeof nombre)) == 0) {
      ++recibidos;
      RegistroRel n = plantilla;
      REL_CopiarTexto(n.aplicacion_ff, sizeof n.aplicacion_ff, app.c_str());
      if (ExtensionFirma(nombre)) ComoBinario(n);
      if (!NombreFFValido(nombre) || app.find('/') != std::string::npos || app == "." || app == "..") {
        // A name that would lead outside the application's directory is
        // refused; its record says the file could not be read.
        ambito = kAmbito;
        _Alarma(1, "[FF_ConsultaFicheros][%s]:nombre de fichero rechazado (%s)", app.c_str(), nombre);
        REL_CopiarTexto(n.path, sizeof n.path, nombre);
        REL_CopiarTexto(n.nombre, sizeof n.nombre, nombre);
        n.resultado = kOpenIn;
        lista.push_back(n);
        listados.push_back({});
        continue;
      }
      const std::string ruta = std::string(env.share_ff) + "/" + app + "/" + nombre;
      if (ruta.size() >= sizeof n.path) {
        ambito = kAmbito;
        _Alarma(1, "[FF_ConsultaFicheros][%s]:nombre de fichero demasiado largo", app.c_str());
        FF_ConsultaFicheros_End(qid);
        return kOpenIn;
      }
      ambito = kAmbito;
      LogInfo(2, "[FF_ConsultaFicheros][%s]:[%d][%s][tipo=%c]\n", app.c_str(), recibidos, ruta.c_str(),
              static_cast<char>(n.formato));
      std::pair<dev_t, ino_t> clave;
      const int listado = Listar(ruta, n, " (aplicacion " + app + ")", lista, listados, rechazados, &clave);
      if (listado != 0) {
        FF_ConsultaFicheros_End(qid);
        return listado;
      }
    }
    if (r != qvn::srv::kFFNoHayMasDatos) {
      char texto[256];
      FF_TextoError(r, texto, sizeof texto);
      ambito = kAmbito;
      LogInfo(1, "[FF_ConsultaFicheros][%s]:%s.\n", app.c_str(), texto);
    }
    if (recibidos != anunciados) {
      ambito = kAmbito;
      LogInfo(1, "[WARN][FF_ConsultaFicheros][%s]:numero de ficheros %d (esperados %d).\n", app.c_str(), recibidos,
              anunciados);
    }
    FF_ConsultaFicheros_End(qid);
  }
  return 0;
}

// Where the files of a pattern are looked for: its directory part made
// absolute against the working directory (a bare name: that directory).
std::string DirectorioDelPatron(const std::string& patron) {
  const std::string actual = DirectorioActual();
  const size_t barra = patron.rfind('/');
  if (barra == std::string::npos) return actual.empty() ? "." : actual;
  return RutaAbsoluta(actual, barra == 0 ? "/" : patron.substr(0, barra));
}

// Each emission-file pattern and the directory it is looked for in, for
// the reason of a load that finds no file; "" when there is no entry.
std::string Buscados(const std::vector<std::string>& patrones) {
  std::string t;
  for (const std::string& patron : patrones) {
    if (!t.empty()) t += "; ";
    // Bytes the locale cannot read as \xNN: two spellings of a name differ.
    t += RutaLegible(patron) + " en " + RutaLegible(DirectorioDelPatron(patron));
  }
  return t;
}

// A file the entries reached: the entry (number and name) that found it
// first and the path it found it by.
struct Alcanzado {
  unsigned long entrada;
  std::string patron;
  std::string ruta;
};

// The reason of a load that would read one file twice: the entry that
// reached it first (`a`), and entry `entrada` (`patron`) that reaches it
// again by `ruta`.
void MotivoDosVeces(const Alcanzado& a, unsigned long entrada, const std::string& patron, const std::string& ruta) {
  std::string quien = a.entrada == entrada
                          ? "el fichero de emision " + std::to_string(entrada) + " (" + RutaLegible(patron) +
                                ") llega dos veces"
                          : "los ficheros de emision " + std::to_string(a.entrada) + " (" + RutaLegible(a.patron) +
                                ") y " + std::to_string(entrada) + " (" + RutaLegible(patron) + ") llegan";
  std::string fichero = RutaLegible(a.ruta);
  if (ruta != a.ruta) fichero += " (tambien " + RutaLegible(ruta) + ")";
  qvn::conv::MotivoFallo("%s al mismo fichero %s: cada fichero se carga una vez por presentacion; no se carga ninguno",
                         quien.c_str(), fichero.c_str());
}

// The files of the presentation's entries, each read once. Two entries
// that reach one file (two patterns, a link, two spellings of a path),
// compared by device and inode, refuse the load: loaded twice, the file
// would reach the partner twice. An entry that matches no file is skipped
// (a pattern may match nothing) and named in `*sin_fichero`.
int ListaPerfil(const RegistroPerfilG& p, std::vector<RegistroRel>& lista, Listados& listados,
                std::vector<std::string>* patrones, std::vector<std::string>* sin_fichero,
                std::vector<std::string>* rechazados) {
  const std::string id = CampoPerfil(p.presentacion, sizeof p.presentacion);
  unsigned long numero = 0;
  RegistroFicheroG e;
  std::map<std::pair<dev_t, ino_t>, Alcanzado> alcanzados;
  while (LeerFicheroZOP(id.c_str(), &numero, &e) == 0) {
    const unsigned long entrada = numero - 1;
    // A free slot lists no file: it is neither looked for nor named.
    if (EntradaLibre(e)) continue;
    const std::string patron = CampoPerfil(e.nombre_fichero, sizeof e.nombre_fichero);
    patrones->push_back(patron);
    const RegistroRel plantilla = Plantilla(e);
    char nombre[kRutaMax];
    bool alguno = false;
    const std::string donde = " (fichero " + std::to_string(entrada) + ")";
    while (GetNextFile(patron.c_str(), nombre, sizeof nombre, 0) > 0) {
      alguno = true;
      // The file's identity is that of the descriptor it is read from.
      std::pair<dev_t, ino_t> clave;
      int rc = Listar(nombre, plantilla, donde, lista, listados, rechazados, &clave);
      if (rc == 0 && clave != std::pair<dev_t, ino_t>{0, 0}) {
        const auto [it, nuevo] = alcanzados.try_emplace(clave, Alcanzado{entrada, patron, nombre});
        if (!nuevo) {
          MotivoDosVeces(it->second, entrada, patron, nombre);
          rc = kProfiles;
        }
      }
      if (rc != 0) {
        while (GetNextFile(patron.c_str(), nombre, sizeof nombre, 0) > 0) continue;  // ends the search
        return rc;
      }
    }
    if (!alguno)
      sin_fichero->push_back(RutaLegible(patron) + " en " + RutaLegible(DirectorioDelPatron(patron)) + " (fichero " +
                             std::to_string(entrada) + ")");
  }
  return 0;
}

// The entries a load found no file for, and the files whose link it
// refused: one text for the operator.
std::string SinCargar(const std::vector<std::string>& sin_fichero, const std::vector<std::string>& rechazados) {
  std::string t;
  if (!sin_fichero.empty()) t = "ningun fichero responde a ";
  for (size_t i = 0; i < sin_fichero.size(); ++i) t += (i > 0 ? "; " : "") + sin_fichero[i];
  for (const std::string& r : rechazados) t += (t.empty() ? "no se carga " : "; no se carga ") + r;
  return t;
}

// Names, in the listing, the server's log and the requester's notices,
// the entries a load that went ahead found no file for.
void AvisaSinFichero(const char* datos, const char* id, const std::vector<std::string>& sin_fichero,
                     const std::vector<std::string>& rechazados) {
  const std::string aviso = SinCargar(sin_fichero, rechazados) + "; cargados los demas";
  Listado("AVISO: %s\n", aviso.c_str());
  if (datos == nullptr) return;
  GSTS_SetPath(datos);
  GSTS_EscribeMotivo(id, 'E', aviso);
}

// Writes the record of the files loaded. The server reads it for the list
// of files sent, so a load that cannot keep it fails (SAVE_REL) rather than
// report a transfer whose record would be empty.
int EscribirRel(const std::string& ruta, bool anadir, const std::vector<RegistroRel>& lista) {
  FILE* f = FileOpenDatos(ruta.c_str(), anadir ? FILE_ANADE : FILE_CREA);
  if (f == nullptr) {
    ambito = kAmbito;
    _Alarma(0, "[ListaFicheros][%s]:no se pudo abrir", ruta.c_str());
    return QVG_SAVE_REL;
  }
  bool ok = true;
  for (const RegistroRel& r : lista) ok = ok && REL_Escribir(f, &r) == 0;
  if (FileClose(f) != 0) ok = false;
  if (!ok) {
    ambito = kAmbito;
    _Alarma(0, "[ListaFicheros][%s]:escritura incompleta", ruta.c_str());
    return QVG_SAVE_REL;
  }
  return 0;
}

// Takes the presentation's load lock for the converter's life (a server
// that finds it held by a converter it did not start ends that converter
// before it loads or sends), and writes every buffer record only while the
// server that started it lives. 0, or the code with its reason.
int TomaCarga(const Environment& env, const char* id) {
  // An identifier no presentation can have loads nothing: its profile's
  // reading refuses it.
  if (!qvn::srv::IdentificadorValido(id)) return 0;
  // Started by a server that has died (the converter was stopped at its
  // start): it ends leaving nothing, not even a reason, which would be
  // taken for a new load's.
  if (!qvn::utiles::ArrancadorVivo()) qvn::utiles::TerminaSinArrancador();
  GSTS_SetPath(env.data);
  const pid_t otro = qvn::srv::TomaCerrojoCarga(id);
  if (otro > 0) {
    if (!qvn::utiles::ArrancadorVivo()) qvn::utiles::TerminaSinArrancador();
    qvn::conv::MotivoFallo("la carga anterior de %s sigue en marcha (conversor %d): no se carga sobre ella", id,
                           static_cast<int>(otro));
    return QVG_PREVIOUS_REQ;
  }
  if (otro < 0) {
    const int e = errno;
    qvn::conv::MotivoFallo("cerrojo de carga de %s no disponible: %s", id, std::strerror(e));
    return kOpenOut;
  }
  TMP_PonerVigia(qvn::utiles::ArrancadorVivo);
  if (!qvn::utiles::ArrancadorVivo()) qvn::utiles::TerminaSinArrancador();
  return 0;
}

}  // namespace

std::vector<std::string> LineasPeticion(const std::string& contenido) {
  std::vector<std::string> lineas;
  size_t i = 0;
  while (i < contenido.size()) {
    size_t fin = contenido.find('\n', i);
    if (fin == std::string::npos) fin = contenido.size();
    std::string linea = contenido.substr(i, fin - i);
    i = fin + 1;
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    const size_t a = linea.find_first_not_of(' ');
    if (a == std::string::npos) continue;
    const size_t b = linea.find_last_not_of(' ');
    lineas.push_back(linea.substr(a, b - a + 1));
  }
  return lineas;
}

bool NombreFFValido(const char* nombre) {
  return nombre != nullptr && nombre[0] != '\0' && std::strcmp(nombre, ".") != 0 && std::strcmp(nombre, "..") != 0 &&
         std::strchr(nombre, '/') == nullptr;
}

int convert_presentation(const char* id, FormatoCsb formato) {
  RegistroPerfilG perfil;
  const int leido = LeerPerfilConversion(id, &perfil, kAmbito);
  if (leido != 0) return leido;
  Listado("VERSION: [%s]\n", CampoPerfil(perfil.ver_zop_remota, sizeof perfil.ver_zop_remota).c_str());
  Environment env;
  EnvLookup(&env);

  const bool ff = perfil.comprobar_firmas[0] == 'S';
  if (ff) {
    if (env.share_ff == nullptr || env.share_ff[0] == '\0') {
      ambito = kAmbito;
      _Alarma(1, "[QuirvenFF][No se ha definido el path de datos]");
      return kProfiles;
    }
    FF_Init(env.data, 0, env.report_level);
  }
  const std::string pres = CampoPerfil(perfil.presentacion, sizeof perfil.presentacion);
  if (!qvn::srv::IdentificadorValido(pres)) {
    ambito = kAmbito;
    _Alarma(1, "[%s]:Identificador de presentacion invalido en el perfil", id);
    return kNoPerfil;
  }
  const std::string ruta_rel = std::string(env.data) + "/tmp/" + pres + "E.rel";
  const char tipo = perfil.tipo_carga[0];
  const int cargados = tipo == 'A' ? FicherosCargados(ruta_rel) : 0;

  std::vector<RegistroRel> lista;
  Listados listados;
  std::vector<std::string> patrones, sin_fichero, rechazados;
  const std::string ruta_req = std::string(env.data) + "/tmp/BD/" + id + ".req";
  int rc;
  if (tipo == 'B') rc = ListaPeticion(ruta_req, lista, listados, &rechazados);
  else if (ff) rc = ListaFF(perfil, env, lista, listados, &rechazados);
  else rc = ListaPerfil(perfil, lista, listados, &patrones, &sin_fichero, &rechazados);
  if (rc != 0) return rc;
  // An accumulating load with files loaded before ends well without a new
  // one, but still names the entries it found no file for or refused.
  const auto avisa = [&] {
    if (!sin_fichero.empty() || !rechazados.empty()) AvisaSinFichero(env.data, id, sin_fichero, rechazados);
  };
  if (lista.empty()) {
    if (tipo == 'A' && cargados > 0) {
      avisa();
      return 0;
    }
    // The operator must learn which name was looked for where: a relative
    // name is looked for from the directory the server runs in.
    if (!rechazados.empty()) {
      qvn::conv::MotivoFallo("%s", SinCargar(sin_fichero, rechazados).c_str());
    } else if (tipo != 'B' && !ff) {
      if (patrones.empty()) qvn::conv::MotivoFallo("la presentacion %s no tiene ficheros de emision", pres.c_str());
      else qvn::conv::MotivoFallo("ningun fichero responde a %s", Buscados(patrones).c_str());
    }
    return kNoFiles;
  }
  // Every file is listed with its identity: what its name leads to from
  // here on is read only while it is that file (a test stops the load here
  // to change a name).
  qvn::srv::PuntoDeParada("CargaListada");

  // The CSB lies beside the buffers: "<data>/tmp/<local>/<remote>/<application>E.csb".
  char ruta_csb[fichero_tampon::RUTA_MAX + 4];
  const std::string aplic = CampoPerfil(perfil.aplic, sizeof perfil.aplic);
  if (TMP_Ruta(perfil.codigo_local, perfil.codigo_remoto, aplic.c_str(), 'E', ruta_csb, fichero_tampon::RUTA_MAX) != 1) {
    ambito = kAmbito;
    _Alarma(1, "[%s]:Codigos de entidad o aplicacion invalidos", id);
    // The field the buffer's path cannot be made from, for the operator.
    std::string vacio = aplic;
    StrTrimBlanks(vacio.data(), 0);
    if (vacio.c_str()[0] == '\0') {
      qvn::conv::MotivoFallo("la presentacion %s no tiene APLICACION: sin ella la carga no tiene tampon donde dejar "
                             "los ficheros",
                             pres.c_str());
    } else {
      qvn::conv::MotivoFallo("la presentacion %s tiene CODIGO LOCAL (%s), CODIGO REMOTO (%s) o APLICACION (%s) no "
                             "validos para el nombre de su tampon",
                             pres.c_str(), CampoPerfil(perfil.codigo_local, sizeof perfil.codigo_local).c_str(),
                             CampoPerfil(perfil.codigo_remoto, sizeof perfil.codigo_remoto).c_str(), aplic.c_str());
    }
    return kProfiles;
  }
  std::strcat(ruta_csb, ".csb");
  int ficheros = cargados;
  // QVN_CARGA_CSB=1 keeps the CSB file for every load (built whole, then
  // copied into the buffers) instead of the direct load where it applies.
  const char* solo_csb = std::getenv("QVN_CARGA_CSB");
  bool cargado = false;
  rc = LoadCSB(&perfil, ruta_csb, &ficheros, lista, listados, formato,
               solo_csb != nullptr && std::strcmp(solo_csb, "1") == 0 ? nullptr : &cargado);
  if (tipo == 'B') FileDelete(ruta_req.c_str());
  if (tipo == 'A' && rc == kNoFiles) {
    if (cargados == 0) return kNoFiles;
    avisa();
    return 0;
  }
  if (rc != 0) return rc;

  if (!cargado) {
    rc = LoadTampon(&perfil, ruta_csb, ficheros);
    if (rc != 0) return rc;
  }
  rc = EscribirRel(ruta_rel, tipo == 'A', lista);
  if (rc == 0) avisa();
  return rc;
}

int ProgramaCargador(int argc, char** argv, FormatoCsb formato) {
  const char* programa = argc > 0 ? argv[0] : "cargador";
  const bool ayuda = argc == 2 && std::strcmp(argv[1], "--help") == 0;
  if (argc != 2 || ayuda) {
    std::fprintf(stderr, "\n%s. Comando de conversion de QUIrven/G.\n", programa);
    Banner(0);
    if (!ayuda) std::fprintf(stderr, "Sintaxis incorrecta");
    std::fprintf(stderr, "\n\n%s <presentacion>\n", programa);
    std::fprintf(stderr, "\t<presentacion> : Identidad de la presentacion.\n");
    return ayuda ? 0 : 1;
  }
  // Started by a server, the converter ends the moment that server dies:
  // a restarted server may load the same buffers anew.
  qvn::utiles::VigilaVida(programa);
  char id[kMaxId + 1] = {};
  std::snprintf(id, sizeof id, "%s", argv[1]);
  Environment env;
  EnvLookup(&env);
  ELogOpen(env.debug_level != 0 ? static_cast<unsigned>(env.debug_level) : 1U, nullptr);
  Task_SetBody(TAREA_LEER, Task_Read);
  Cipher_RegistrarTarea();

  return ConversionEnMarco("CONVERSION EN EMISION", id, 'E', [&] {
    const int rc = TomaCarga(env, id);
    return rc != 0 ? rc : convert_presentation(id, formato);
  });
}
