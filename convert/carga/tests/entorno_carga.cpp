/*
 * Sets up what a load test needs (session and presentation profiles, file entries, RSA or DES
 * keys), runs the loader program and turns what it wrote back into files. Reading back goes in two
 * steps: LeerCsb joins the physical records of the buffers into CSB records, undoing the
 * per-buffer cipher of version 1, and Ficheros groups those into files, undoing the per-file
 * cipher and the compression. FlujoEsperado and Digest work out from the plain content what the
 * tests compare with. Keys must exist before a load that uses them, and before Ficheros, which
 * reads them again.
 */
#include "convert/carga/tests/entorno_carga.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "convert/cipher/thrcipher.h"
#include "convert/lib/lzw.h"
#include "convert/lib/tareas.h"
#include "convert/lib/tests/tarea_flujo.h"
#include "crypto/crypto.h"
#include "crypto/mdigest.h"
#include "crypto/pkey.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "keystore/clave_defecto.h"
#include "keystore/env_passwd.h"
#include "platform/perfil/perfil.h"

namespace carga_test {

namespace {

// Fills a fixed-size profile field. The whole field is zeroed and at most N - 1 bytes are copied,
// so it always ends in a NUL; a longer value is cut without notice.
template <size_t N>
void Poner(char (&campo)[N], const std::string& valor) {
  std::memset(campo, 0, N);
  std::memcpy(campo, valor.data(), std::min(valor.size(), N - 1));
}

std::string Texto(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Runs the CIPHER task over a whole stream.
std::string PorCifrado(RegistroRel* rec, const std::string& entrada, int* rc) {
  Cipher_RegistrarTarea();
  return conv_test::PorTarea(TAREA_DESCIFRAR, rec, entrada, rc);
}

// Feeds the stream to the expander in pieces of up to 1024 bytes, so 2500 bytes go in as 1024,
// 1024 and 452. Only the first piece carries LZW_INICIO. An error is recorded as a test failure
// and what was expanded until then is returned; empty input gives an empty string.
std::string Expandir(const std::string& comprimido) {
  ExpansorLzw x;
  std::string salida;
  size_t i = 0;
  bool primero = true;
  while (i < comprimido.size()) {
    const size_t n = std::min<size_t>(1024, comprimido.size() - i);
    const unsigned char* out = nullptr;
    size_t lout = 0;
    const int rc = x.Expandir(reinterpret_cast<const unsigned char*>(comprimido.data()) + i, n, &out, &lout,
                              primero ? LZW_INICIO : LZW_SIGUE, 0);
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    salida.append(reinterpret_cast<const char*>(out), lout);
    primero = false;
    i += n;
  }
  return salida;
}

// Data key of a version-1 buffer from its header (default buffer key).
bool ClaveDatos(const unsigned char* cab, DesBlock* clave) {
  // The default buffer key opens the data key stored in the header. The key has to be put under
  // the HMK first, which is why carga_hmk comes before both encipherments.
  unsigned char bk_claro[8];
  if (!ClaveDesDefecto(bk_claro)) return false;
  DesBlock bk;
  KeyFromBytes(bk_claro, &bk);
  if (carga_hmk() != CKDS_OK || EncipherHMK(&bk) != CKDS_OK) return false;
  unsigned char k[8];
  // Deciphering is done in place, so the key bytes are copied out of the const header.
  std::memcpy(k, cab + CAB_OFF_CLAVE_DATOS, 8);
  if (DescifrarDES(&bk, k, 8, nullptr, CKDS_MODO_CBC) != CKDS_OK) return false;
  KeyFromBytes(k, clave);
  // The data key is handed back under the HMK, the form in which LeerCsb passes it to
  // DescifrarDES.
  return EncipherHMK(clave) == CKDS_OK;
}

}  // namespace

// Writes one session profile per element of p.sesiones, named "S_" plus its aplic, and then the
// presentation that refers to them. A profile that already exists is modified instead, so a test
// may call this again with other values. A failed ASSERT leaves only this function; the calling
// test goes on.
void CrearPresentacion(const Presentacion& p) {
  for (const Sesion& s : p.sesiones) {
    Perfil_sesion ps;
    std::memset(&ps, 0, sizeof ps);
    Poner(ps.sesion, "S_" + s.aplic);
    Poner(ps.codigo_local, kLocal);
    Poner(ps.codigo_remoto, kRemoto);
    Poner(ps.aplic, s.aplic);
    ps.longitud_tampon = s.L;
    ps.version_cripto = s.version_cripto;
    ps.num_version = std::atoi(p.version.c_str());
    const int rc = AnadirPerfilSesion(ps.sesion, &ps);
    ASSERT_TRUE(rc == 0 || (rc == PERFIL_EXISTE && ModificarPerfilSesion(ps.sesion, &ps) == 0)) << rc;
  }
  RegistroPerfilG r;
  std::memset(&r, 0, sizeof r);
  r.tipo = 'P';
  Poner(r.presentacion, p.id);
  // The sessions above use kLocal, while the presentation takes p.local, so a test can change the
  // entity code of the presentation alone.
  Poner(r.codigo_local, p.local);
  Poner(r.codigo_remoto, kRemoto);
  Poner(r.aplic, p.aplic);
  Poner(r.ver_zop_remota, p.version);
  r.ascii_ebcdic[0] = p.alfabeto;
  r.criptografia[0] = p.cripto ? 'S' : 'N';
  r.gestion_claves[0] = p.gestion_claves ? 'S' : 'N';
  Poner(r.version_criptografia, p.vcripto);
  Poner(r.confidencialidad, p.confidencialidad);
  Poner(r.autenticacion, p.autenticacion);
  Poner(r.label_local, p.label_local);
  Poner(r.label_remota, p.label_remota);
  r.criterio_division[0] = p.criterio;
  r.tipo_carga[0] = p.tipo_carga;
  Poner(r.directorio_tampon, p.directorio_tampon);
  Poner(r.num_sesiones_qvn, std::to_string(p.sesiones.size()));
  // Slot i names the session profiles by aplic, in the order of p.sesiones; the caller must not
  // give more sessions than aplic_qvn has slots.
  for (size_t i = 0; i < p.sesiones.size(); ++i) Poner(r.aplic_qvn[i], p.sesiones[i].aplic);
  r.comprobar_firmas[0] = p.ff ? 'S' : 'N';
  Poner(r.tabla_conversion_emision, p.tabla_emision);
  const int rc = AnadirPerfilSesionZOP('P', p.id.c_str(), &r);
  ASSERT_TRUE(rc == 0 || (rc == PERFIL_EXISTE && ModificarPerfilSesionZOP('P', p.id.c_str(), &r) == 0)) << rc;
}

// Adds a file entry to presentation `id`. Unlike CrearPresentacion it does not fall back to
// modifying: any code other than 0 fails.
void AnadirEntrada(const std::string& id, const Entrada& e) {
  RegistroFicheroG f;
  std::memset(&f, 0, sizeof f);
  f.tipo = 'F';
  Poner(f.presentacion, id);
  Poner(f.nombre_fichero, e.patron);
  f.formato[0] = e.formato;
  Poner(f.longitud_registro, std::to_string(e.ln));
  f.alfabeto[0] = e.alfabeto;
  f.traducir[0] = e.traducir ? 'S' : 'N';
  f.compresion[0] = e.comprimir ? 'F' : 'N';
  f.delimitador[0] = e.delimitador;
  ASSERT_EQ(AnadirFicheroZOP(id.c_str(), &f), 0);
}

// Makes a key pair for each side. The own private key is stored under the plain name and its
// public half as ".pub"; for the partner the plain name holds the public key and ".key" the
// private one. The load thus finds the partner's public key where it looks, and Ficheros can open
// the result with the ".key" file.
void CrearClavesRsa(const std::string& data) {
  QVNCR_Init();
  ASSERT_EQ(PKEY_SetStore(data.c_str()), 0);
  char err[QVNCR_ERR_SIZE] = {};
  const struct {
    const char* nombre;
    const char* entidad;
  } pares[] = {{kPropia, kLocal}, {kSocio, kRemoto}};
  for (const auto& par : pares) {
    EVP_PKEY* k = QVNCR_PKEY_new_rsa(1024, err);
    ASSERT_NE(k, nullptr) << err;
    const std::string nombre = par.nombre;
    // The fourth argument is 1 when the public half is written, which takes no password; the
    // private half is protected with the password of its entity.
    ASSERT_EQ(QVNCR_PKEY_write(k, nullptr, nombre.c_str(), nombre == kSocio ? 1 : 0,
                               nombre == kSocio ? nullptr : env_passwd(par.entidad), err),
              1)
        << err;
    ASSERT_EQ(QVNCR_PKEY_write(k, nullptr, (nombre + (nombre == kSocio ? ".key" : ".pub")).c_str(),
                               nombre == kSocio ? 0 : 1, nombre == kSocio ? env_passwd(par.entidad) : nullptr, err),
              1)
        << err;
    QVNCR_PKEY_free(k);
  }
}

// Installs a random two-block HMK and then adds the keys, in that order because the stored keys
// depend on it.
void CrearAlmacenDes() {
  DesBlock hmk[2];
  unsigned char k[8];
  for (auto& b : hmk) {
    ASSERT_EQ(GenRandomKey(k), CKDS_OK);
    KeyFromBytes(k, &b);
  }
  ASSERT_EQ(CkdsInstalaHMK(hmk), CKDS_OK);
  ASSERT_EQ(GenRandomKey(k), CKDS_OK);
  // Both labels get the same key, so what is enciphered under one name can be deciphered under the
  // other.
  DesBlock comun;
  KeyFromBytes(k, &comun);
  ASSERT_EQ(CkdsAltaClave(kPropia, &comun, 1, true), CKDS_OK);
  ASSERT_EQ(CkdsAltaClave(kSocio, &comun, 1, true), CKDS_OK);
}

qvn::test::RunResult Cargar(const std::string& version, const std::string& id, const std::vector<std::string>& env) {
  return qvn::test::RunProgram({qvn::test::BinPath("cargador" + version), id}, "", env, 120000);
}

// For session SES001 the file name is SES001E, inside a directory for the remote code within one
// for the local code.
std::string RutaTampon(const std::string& data, const std::string& aplic) {
  return data + "/tmp/" + kLocal + "/" + kRemoto + "/" + aplic + "E";
}

std::string RutaRel(const std::string& data, const std::string& id) { return data + "/tmp/" + id + "E.rel"; }

// If the buffer cannot be opened, the failure is recorded and a zeroed control record is returned,
// so the caller can go on.
Control_tampon LeerControl(const std::string& ruta) {
  Control_tampon ctl;
  std::memset(&ctl, 0, sizeof ctl);
  FILE* f = AbrirFicheroTampon(ruta.c_str());
  EXPECT_NE(f, nullptr) << ruta;
  if (f == nullptr) return ctl;
  EXPECT_EQ(LeerRegistroControl(f, &ctl), 0);
  std::fclose(f);
  return ctl;
}

// A file that cannot be opened gives an empty list and no test failure, so callers should check
// the size. Reading ends at the first result other than 1, whether that is the end or an error.
std::vector<RegistroRel> LeerRel(const std::string& ruta) {
  std::vector<RegistroRel> v;
  FILE* f = std::fopen(ruta.c_str(), "rb");
  if (f == nullptr) return v;
  RegistroRel r;
  while (REL_Leer(f, &r) == 1) v.push_back(r);
  std::fclose(f);
  return v;
}

std::vector<RegCsb> LeerCsb(const std::vector<std::string>& tampones, bool numeracion) {
  std::vector<RegCsb> csb;
  for (const std::string& ruta : tampones) {
    FILE* f = AbrirFicheroTampon(ruta.c_str());
    EXPECT_NE(f, nullptr) << ruta;
    if (f == nullptr) return csb;
    Control_tampon ctl;
    EXPECT_EQ(LeerRegistroControl(f, &ctl), 0);
    EXPECT_EQ(ctl.cargado, 'C');
    // 12 bytes of each buffer record are not CSB data: a length of 1024 leaves 1012.
    const int S = ctl.longitud - 12;
    Resto_tampon* reg = new Resto_tampon;
    bool cifrado = false;
    DesBlock clave{};
    // Reassembly state.
    std::string prefijo;  // collected prefix bytes (0 to 18)
    bool con_clave = false;
    RegCsb actual;
    for (int n = 1; n <= ctl.total; ++n) {
      reg->longitud = ctl.longitud;
      EXPECT_EQ(LeerRegistroTampon(f, static_cast<unsigned>(n), reg), 0) << ruta << " registro " << n;
      const unsigned char* d = reg->datos;
      if (n == 1) {
        RegCsb h;
        EXPECT_EQ(CSB_UnpackClave(d, &h.clave), 0);
        EXPECT_EQ(h.clave.id, CSB_CABECERA);
        EXPECT_EQ(h.clave.longitud, CAB_LN);
        h.cuerpo = Texto(d + CSB_LN_CLAVE, CAB_LN);
        // Each buffer begins with its own header, but only the first is kept, so that the records
        // of several buffers follow one another as one CSB.
        if (csb.empty()) csb.push_back(h);
        // The header itself is in clear and carries this buffer's data key; the records from the
        // second on are deciphered with it.
        if (d[CSB_LN_CLAVE + CAB_OFF_VCIFRADO] == 1) {
          cifrado = true;
          EXPECT_TRUE(ClaveDatos(d + CSB_LN_CLAVE, &clave));
        }
        continue;
      }
      if (cifrado) {
        EXPECT_EQ(DescifrarDES(&clave, reg->datos, S, nullptr, CKDS_MODO_CBC), CKDS_OK);
      }
      int pos = 0;
      if (!con_clave && !prefijo.empty()) {
        // Bytes left at the end of the previous buffer record: zero padding
        // when this record begins with the sync record that follows.
        ClaveCSB k;
        // Fewer than 18 bytes left over may be padding or the start of a split prefix. With 1012
        // usable bytes, a record of 18 + 980 leaves 14: if this record opens with a sync numbered
        // one above the last record read, the 14 were padding; otherwise its first 4 bytes
        // complete the prefix.
        if (CSB_UnpackClave(d, &k) == 0 && k.id == CSB_SINCRONISMO && !csb.empty() &&
            k.nreg == csb.back().clave.nreg + 1) {
          prefijo.clear();
        }
      }
      while (pos < S) {
        if (!con_clave) {
          const size_t falta = CSB_LN_CLAVE - prefijo.size();
          const size_t toma = std::min<size_t>(falta, static_cast<size_t>(S - pos));
          prefijo.append(reinterpret_cast<const char*>(d + pos), toma);
          pos += static_cast<int>(toma);
          if (prefijo.size() < static_cast<size_t>(CSB_LN_CLAVE)) break;
          EXPECT_EQ(CSB_UnpackClave(reinterpret_cast<const unsigned char*>(prefijo.data()), &actual.clave), 0);
          prefijo.clear();
          if (actual.clave.nreg == 0 && actual.clave.id == 0) break;  // padding
          con_clave = true;
          actual.cuerpo.clear();
        }
        // A body can run over several buffer records: with 1012 usable bytes, one of 1500 takes
        // 994 after its prefix and the other 506 from the next record.
        const size_t falta = static_cast<size_t>(actual.clave.longitud) - actual.cuerpo.size();
        const size_t toma = std::min<size_t>(falta, static_cast<size_t>(S - pos));
        actual.cuerpo.append(reinterpret_cast<const char*>(d + pos), toma);
        pos += static_cast<int>(toma);
        if (actual.cuerpo.size() == static_cast<size_t>(actual.clave.longitud)) {
          csb.push_back(actual);
          con_clave = false;
          if (actual.clave.id != CSB_DATO) break;  // the rest is padding
        }
      }
    }
    EXPECT_FALSE(con_clave) << ruta << ": record cut at the end of the buffer";
    delete reg;
    std::fclose(f);
  }
  if (numeracion) {
    // The header counts as record 1. Callers turn this check off to read one buffer of a set,
    // whose numbers need not follow its header.
    for (size_t i = 0; i < csb.size(); ++i) EXPECT_EQ(csb[i].clave.nreg, i + 1) << "record numbers run without gaps";
  }
  return csb;
}

std::vector<FicheroCsb> Ficheros(const std::vector<RegCsb>& csb, bool v41, const std::string& identidad,
                                 int vcifrado, const std::string& aut) {
  std::vector<FicheroCsb> out;
  // Versions 1 and 2 count as no per-file cipher here; that of version 1 was already removed by
  // LeerCsb.
  const int vfich = vcifrado > 2 ? vcifrado : 0;
  if (vfich != 0 && aut == "RSA") {
    EXPECT_TRUE(PKEY_read(vfich, (std::string(kSocio) + ".key").c_str(), false, kRemoto));
  } else if (vfich != 0) {
    EXPECT_TRUE(DES_read(vfich, kPropia));
  }
  // State of the file being rebuilt: a start record resets it, data records add to it and the sync
  // record closes it. A file without a sync record is therefore not returned.
  FicheroCsb f;
  bool procesado = false;
  std::string flujo;
  std::vector<std::string> registros;
  uint64_t contador = 0;
  // Kept outside the loop because the cipher key in the start record is only used when the sync
  // record arrives.
  InicioFichero52 i52;
  for (size_t i = 1; i < csb.size(); ++i) {
    const RegCsb& r = csb[i];
    const unsigned char* b = reinterpret_cast<const unsigned char*>(r.cuerpo.data());
    const int ln = static_cast<int>(r.cuerpo.size());
    if (r.clave.id == CSB_INICIO) {
      f = FicheroCsb();
      flujo.clear();
      registros.clear();
      contador = 0;
      if (v41) {
        InicioFichero41 i41;
        EXPECT_EQ(INI41_Leer(b, ln, &i41), 0);
        f.nombre = std::string(i41.nombre, sizeof i41.nombre);
        f.formato = i41.formato;
        f.comprimido = i41.comprimido == 1;
        f.registros = i41.registros;
        f.bytes = i41.bytes;
        // The 4.1 start record does not give the cipher, so any per-file version marks the data as
        // one processed stream.
        procesado = f.comprimido || vfich != 0;
      } else {
        i52 = InicioFichero52();
        EXPECT_EQ(INI52_Leer(b, ln, &i52), 0);
        f.nombre = i52.nombre;
        f.formato = i52.formato;
        f.comprimido = i52.comprimido == 1;
        f.cifrado = i52.cifrado;
        f.firmado = i52.firmado == 1;
        procesado = f.comprimido || f.cifrado != 0;
      }
    } else if (r.clave.id == CSB_DATO) {
      ++f.registros_datos;
      if (procesado) {
        flujo += r.cuerpo;
      } else if (r.clave.contador != contador) {
        // Pieces with the same counter form one file record: counters 1, 1, 2 give two records,
        // the first joined from two pieces. The counter of a file's first data record must not be
        // 0, since the other branch needs a record to append to.
        contador = r.clave.contador;
        registros.push_back(r.cuerpo);
      } else {
        registros.back() += r.cuerpo;
      }
    } else if (r.clave.id == CSB_SINCRONISMO) {
      RegistroRel rec;
      REL_Limpiar(&rec);
      rec.vcifrado = static_cast<char>(vfich);
      if (v41) {
        if (procesado && !flujo.empty()) {
          int total = 0;
          const auto* d = reinterpret_cast<const unsigned char*>(flujo.data());
          // In 4.1 the cipher, hash, signature and key come in a block at the front of the stream.
          // Its length is found first, and the block is removed once read so that only file data
          // remains.
          EXPECT_EQ(HDR_Longitud(d, static_cast<int>(flujo.size()), &total), 0);
          HdrFichero41 h;
          EXPECT_EQ(HDR_Leer(d, total, f.nombre.c_str(), &h), 0);
          f.cifrado = h.cifrado;
          f.firmado = h.firmado;
          f.hash = Texto(h.hash, HDR_LN_HASH);
          if (h.firmado) f.firma = Texto(h.firma, HDR_LN_FIRMA);
          if (vfich != 0) {
            Cipher_SetClave(h.clave, static_cast<size_t>(h.ln_clave));
            Cipher_SetKcheck(h.kcheck, static_cast<size_t>(h.ln_kcheck));
          }
          flujo.erase(0, static_cast<size_t>(total));
        }
      } else {
        Sincronismo52 s;
        EXPECT_EQ(SINC52_Leer(b, ln, &s), 0);
        f.registros = s.registros;
        f.bytes = s.bytes;
        f.hash = Texto(s.hash, static_cast<size_t>(s.ln_hash));
        f.firma = Texto(s.firma, static_cast<size_t>(s.ln_firma));
        if (vfich != 0) {
          Cipher_SetClave(i52.clave, static_cast<size_t>(i52.ln_clave));
          Cipher_SetKcheck(i52.kcheck, static_cast<size_t>(i52.ln_kcheck));
        }
      }
      const char* nombre = f.cifrado != 0 ? cifrado_from_csb(f.cifrado) : "";
      REL_CopiarTexto(rec.cifrado, sizeof rec.cifrado, nombre != nullptr ? nombre : "?");
      // The key exchange travels with every file of a cipher version (in 4.1
      // inside the header-file block, absent for an empty file).
      if (vfich != 0 && !(v41 && f.registros_datos == 0)) {
        // Needs the key and check value set just above for this same file, and must come before
        // the data is deciphered.
        EXPECT_TRUE(Decrypt_NewFile(&rec, identidad.c_str())) << f.nombre;
      }
      if (procesado) {
        if (f.cifrado != 0 && !flujo.empty()) {
          int rc = -1;
          // The cipher is undone before the compression, because the compressed data is what was
          // enciphered.
          flujo = PorCifrado(&rec, flujo, &rc);
          EXPECT_EQ(rc, 0);
        }
        if (f.comprimido && !flujo.empty()) flujo = Expandir(flujo);
        f.flujo = flujo;
      } else {
        for (const std::string& reg : registros) {
          if (f.formato == 1) {
            // Records of format 1 get their length in front, high byte first, so that record
            // limits can be compared too: 300 bytes gives 0x01 0x2C.
            f.flujo += static_cast<char>(reg.size() >> 8);
            f.flujo += static_cast<char>(reg.size() & 0xFF);
          }
          f.flujo += reg;
        }
      }
      out.push_back(f);
    }
  }
  // The Cipher_ functions keep the key outside this function, so it is released before returning.
  Cipher_FreeKey();
  return out;
}

// Works out the stream that Ficheros should give for a file with this content: 'B' unchanged, 'F'
// cut by length, the others split at line ends.
std::string FlujoEsperado(const std::string& contenido, char formato, int ln, char delimitador, bool longitudes) {
  std::string out;
  const size_t L = static_cast<size_t>(ln);
  if (formato == 'B') return contenido;
  if (formato == 'F') {
    const size_t nd = delimitador == 'D' ? 2 : delimitador == 'U' ? 1 : 0;
    // With ln 10 and delimiter 'D', records start at 0, 12, 24; an incomplete last one is left
    // out. The step must be above 0 or the loop would not end.
    for (size_t i = 0; i + L <= contenido.size(); i += L + nd) out += contenido.substr(i, L);
    return out;
  }
  size_t i = 0;
  while (i < contenido.size()) {
    size_t fin = contenido.find('\n', i);
    // A last line without a newline still counts, and a final newline adds no empty record:
    // "uno\ndos\n" gives two.
    if (fin == std::string::npos) fin = contenido.size();
    std::string linea = contenido.substr(i, fin - i);
    i = fin + 1;
    if (formato == 'H') {
      // Format 'H' pads with spaces or cuts each line to exactly ln bytes, and never gets a length
      // in front.
      linea.resize(L, ' ');
    } else if (longitudes) {
      out += static_cast<char>(linea.size() >> 8);
      out += static_cast<char>(linea.size() & 0xFF);
    }
    out += linea;
  }
  return out;
}

std::string Digest(int hash, const std::string& datos) {
  unsigned char d[64];
  // Passed in as the room in d and read afterwards as the length of the digest; 64 bytes hold even
  // a SHA-512.
  size_t n = sizeof d;
  char err[QVNCR_ERR_SIZE];
  EXPECT_EQ(QVNCR_MD_hash(hash, datos.data(), datos.size(), d, &n, err), 1);
  return Texto(d, n);
}

}  // namespace carga_test
