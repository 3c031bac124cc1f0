// Every CSB layout with every cipher scheme and record format: the load
// succeeds, and what the buffers carry deciphers, expands and matches the
// application files, with their digests and signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "convert/carga/tests/entorno_carga.h"
#include "crypto/pkey.h"
#include "platform/utiles/ebcdic.h"

namespace {

using namespace carga_test;
using qvn::test::WriteFile;

// Loads the same four application files under each allowed pairing of CSB version and cipher
// scheme, then checks that the buffers give them back. Casos() crosses the scheme table with the
// versions, and gtest runs the single test body once per resulting case. The body sets up keys,
// presentation and entries, runs the loader, decodes the buffer and compares streams, digests and
// signatures with values computed from the file contents. The decoded files and the load's own
// records are matched to the inputs by position, so the order in which entries are added matters.
struct Esquema {
  const char* nombre;
  bool comprimir;     // every file compressed
  const char* vcripto;  // "" no ciphering
  const char* cifrado;
  const char* aut;
};

const Esquema kEsquemas[] = {
    {"plano", false, "", "", ""},
    {"comprimido", true, "", "", ""},
    {"des22", false, "22", "DES", ""},
    {"rsa30", false, "30", "DES", "RSA"},
    {"des30", false, "30", "TD2", "DES"},
    {"aes40", false, "40", "AES", "RSA"},
    {"td340", false, "40", "TD3", "RSA"},
};

struct Caso {
  std::string version;
  Esquema esquema;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Caso; without
// it a failing case would print as raw bytes.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.version << "/" << c.esquema.nombre; }

// gtest accepts only letters, digits and underscores in these names and requires them to be
// unique, so a new scheme name must respect both; the first case becomes v41_plano.
std::string Nombre(const testing::TestParamInfo<Caso>& i) {
  return "v" + i.param.version + "_" + i.param.esquema.nombre;
}

// Two versions by seven schemes less the two "40" schemes under 41 leaves 12 cases.
std::vector<Caso> Casos() {
  std::vector<Caso> v;
  for (const char* version : {"41", "52"}) {
    for (const Esquema& e : kEsquemas) {
      if (std::string(version) == "41" && std::string(e.vcripto) == "40") continue;  // refused: 93
      v.push_back({version, e});
    }
  }
  return v;
}

struct Fichero {
  std::string nombre;
  char formato;
  int ln;
  char delimitador;
  bool traducir;
  std::string contenido;
};

class MatrizTest : public qvn::test::InstallationTest, public testing::WithParamInterface<Caso> {};

TEST_P(MatrizTest, LoadCarriesEveryFormat) {
  const Caso& c = GetParam();
  const Esquema& e = c.esquema;
  const std::string data = inst_.data();
  // Maps the profile's text to the numeric cipher version used below: "22" is 1, "30" is 3, "40"
  // is 5 and none is 0. Tests of "> 2" therefore leave des22 out along with the plain schemes.
  const int vcifrado = std::string(e.vcripto) == "22" ? 1 : std::string(e.vcripto) == "30" ? 3
                       : std::string(e.vcripto) == "40"                                     ? 5
                                                                                             : 0;
  if (std::string(e.aut) == "RSA") CrearClavesRsa(data);
  if (vcifrado == 1 || std::string(e.aut) == "DES") CrearAlmacenDes();

  Presentacion p;
  p.version = c.version;
  p.cripto = vcifrado != 0;
  p.vcripto = e.vcripto;
  p.confidencialidad = e.cifrado;
  p.autenticacion = e.aut;
  p.sesiones = {{"SES001", 1024, vcifrado == 1 ? 1 : 0}};
  CrearPresentacion(p);

  // The fixed lines are exactly 20 characters, the record length given below. The variable ones
  // run from 0 to 69, so empty records are covered as well.
  std::string fijo, variable, texto, binario;
  for (int i = 0; i < 300; ++i) {
    char linea[32];
    std::snprintf(linea, sizeof linea, "registro fijo %06d", i);
    fijo += linea + std::string("\n");
    variable += std::string(static_cast<size_t>(i % 70), static_cast<char>('a' + i % 26)) + "\n";
    texto += "linea " + std::to_string(i) + "\n";
  }
  // 70000 bytes in records of 4020 make 17 full ones and a last one of 1660. The largest product,
  // 69999 * 7919, still fits a 32-bit int.
  for (int i = 0; i < 70000; ++i) binario += static_cast<char>((i * 7919) >> 3);
  // The fixed file is translated to EBCDIC on the way, in the plain scheme.
  const bool traducir = std::string(e.nombre) == "plano";
  const std::vector<Fichero> ficheros = {
      {"f.dat", 'F', 20, 'U', traducir, fijo},
      {"v.dat", 'V', 80, 'N', false, variable},
      {"b.dat", 'B', 4020, 'N', false, binario},
      {"h.dat", 'H', 40, 'N', false, texto},
  };
  mkdir(inst_.path("app").c_str(), 0755);
  for (const Fichero& f : ficheros) {
    const std::string ruta = inst_.path("app/" + f.nombre);
    WriteFile(ruta, f.contenido);
    // Compressed and enciphered streams are mixed: the binary file goes
    // through the LZW task in every ciphered scheme too.
    const bool comprimir = e.comprimir || (vcifrado > 2 && f.formato == 'B');
    AnadirEntrada(p.id, {ruta, f.formato, f.ln, 'A', f.traducir, comprimir, f.delimitador});
  }

  auto r = Cargar(c.version, p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const std::string ruta = RutaTampon(data, "SES001");
  const Control_tampon ctl = LeerControl(ruta);
  EXPECT_EQ(ctl.formato, std::stoi(c.version) * 10);
  EXPECT_EQ(ctl.cifrado, vcifrado != 0 ? 'S' : 'N');
  // Cipher version 1 is expected to show as enciphered but with scheme 0; only versions 3 and 5
  // appear here.
  EXPECT_EQ(ctl.esquema, vcifrado > 2 ? vcifrado : 0);
  if (vcifrado != 0) {
    EXPECT_EQ(ctl.autenticacion, std::string(e.aut) == "RSA" ? '2' : '1');
  }

  const bool v41 = c.version == "41";
  char identidad[32];
  // 9 + 9 + 6 gives the 24 bytes of the key check; the terminating null is left out of both the
  // translation and the string passed on.
  std::snprintf(identidad, sizeof identidad, "%9.9s%9.9s%6.6s", kLocal, kRemoto, kAplic);
  if (!v41) AsciiToEbcdic(identidad, 24);
  const auto csb = LeerCsb({ruta});
  const auto fich = Ficheros(csb, v41, std::string(identidad, 24), vcifrado, e.aut);
  const auto rel = LeerRel(RutaRel(data, p.id));
  ASSERT_EQ(fich.size(), ficheros.size());
  ASSERT_EQ(rel.size(), ficheros.size());

  char err[QVNCR_ERR_SIZE] = {};
  EVP_PKEY* pub = nullptr;
  if (std::string(e.aut) == "RSA") {
    pub = QVNCR_PKEY_read(nullptr, (std::string(kPropia) + ".pub").c_str(), 1, nullptr, err);
    ASSERT_NE(pub, nullptr) << err;
  }
  for (size_t i = 0; i < ficheros.size(); ++i) {
    const Fichero& f = ficheros[i];
    SCOPED_TRACE(f.nombre);
    // Must repeat the rule used when the entries were added, or the expected streams and flags no
    // longer match the load.
    const bool comprimido = e.comprimir || (vcifrado > 2 && f.formato == 'B');
    const bool con_nombre = vcifrado > 2 && e.cifrado[0] != '\0';
    const bool procesado = comprimido || con_nombre || (v41 && vcifrado > 2);
    std::string flujo = FlujoEsperado(f.contenido, f.formato, f.ln, f.delimitador, true);
    // The digest covers the 2-byte lengths of variable records only when the stream is processed,
    // whereas the decoded stream has them in every case. For v.dat in the plain scheme the two
    // strings therefore differ.
    std::string digerido = FlujoEsperado(f.contenido, f.formato, f.ln, f.delimitador, procesado);
    // Translating the whole stream works because only the fixed file is translated; binary length
    // prefixes would be altered too.
    if (f.traducir) {
      AsciiToEbcdic(flujo.data(), flujo.size());
      AsciiToEbcdic(digerido.data(), digerido.size());
    }
    EXPECT_EQ(fich[i].flujo, flujo);
    EXPECT_EQ(fich[i].comprimido, comprimido);
    EXPECT_EQ(rel[i].resultado, 0);
    EXPECT_EQ(rel[i].vcifrado, vcifrado > 2 ? vcifrado : 0);
    const int hash = v41 ? 1 : 2;
    // Under 41 a digest is compared only for processed streams, so plano and des22 skip this check
    // there.
    if (!v41 || procesado) {
      EXPECT_EQ(fich[i].hash, Digest(hash, digerido));
    }
    // The signature is verified over the carried digest, which was just compared with the one
    // computed from the file; together the two checks tie the signature to the content.
    if (pub != nullptr && (!v41 || procesado)) {
      ASSERT_TRUE(fich[i].firmado);
      const int padding = vcifrado == 5 ? PKEY_PADDING_PKCS1 : PKEY_PADDING_ISO9796;
      EXPECT_EQ(QVNCR_PKEY_verify(pub, hash, reinterpret_cast<const unsigned char*>(fich[i].hash.data()),
                                  fich[i].hash.size(), padding,
                                  reinterpret_cast<const unsigned char*>(fich[i].firma.data()), fich[i].firma.size(),
                                  err),
                1)
          << err;
    }
  }
  QVNCR_PKEY_free(pub);
}

INSTANTIATE_TEST_SUITE_P(Esquemas, MatrizTest, testing::ValuesIn(Casos()), Nombre);

}  // namespace
