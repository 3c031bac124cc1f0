// Readers of the management edition's profiles: the current store (version
// 52) and the "quirveng.cfg" files of older installations (layouts A to D).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/misc/ascii.h"
#include "profiles/importa/antiguos.h"
#include "profiles/importa/bloque_antiguo.h"
#include "profiles/lib/campo.h"

namespace {

enum class Layout { A, B, C, D, Ninguno };

constexpr size_t kCabeceraAB = 37;   // CODIGO LOCAL, NOMBRE LOCAL, 5, 5, status
constexpr size_t kCabeceraCD = 357;  // skipped unread

// Bytes of a record without the status byte that follows it in the file, so layout A advances 1204
// + 1 = 1205 bytes per record.
size_t Tamano(Layout l) {
  switch (l) {
    case Layout::A: return 1204;
    case Layout::B: return 1616;
    case Layout::C: return 1610;
    case Layout::D: return 1628;
    default: return 0;
  }
}

// An emission-file entry at the start of a record of layout C or D.
constexpr size_t kEntrada = sizeof(RegistroFicheroG);
static_assert(kEntrada == 312);

// Only 3.1 and 4.0 depend on the release: 4.0 release 7 is B and release 8 is C, while release 2
// has no layout. For 4.1, 5.0 and 5.1 the release is ignored.
Layout LayoutDe(int version, int release) {
  if (version == 31 || version == 40) {
    if (release >= 3 && release <= 6) return Layout::A;
    if (release == 7) return Layout::B;
    if (release == 8) return Layout::C;
    return Layout::Ninguno;
  }
  if (version == 41 || version == 50) return Layout::C;
  if (version == 51) return Layout::D;
  return Layout::Ninguno;
}

// Looked up again at each opening; an empty variable counts as unset.
std::string Ruta() {
  const char* v = std::getenv("CFG_PERFIL");
  return v != nullptr && v[0] != '\0' ? v : "quirveng.cfg";
}

// The field must be a real array: with a pointer, sizeof would give the pointer's size.
#define PON(f, t) perfiles::PonCampo(f, sizeof(f), t)

// The character after the first "-d" of the text, upper-cased; `otro` when
// there is none.
char TrasGuionD(const std::string& s, char otro) {
  // A "-d" that ends the text has no character after it and also gives `otro`; "x -dn" gives 'N'.
  const size_t p = s.find("-d");
  if (p == std::string::npos || p + 2 >= s.size()) return otro;
  return AsciiMayuscula(s[p + 2]);
}

// Takes one record of layout `l` apart into the profile and, for A and B,
// its own emission file.
void Convierte(const BloqueAntiguo& b, Layout l, RegistroPerfilG* r, RegistroFicheroG* f) {
  // Each Texto or Salta takes the next bytes of the record, so the order of these calls is the
  // record format: dropping or moving one shifts every later field. Fields not set here keep the
  // zeros the caller put there.
  CursorCampos c(b);
  r->tipo = c.Texto(1)[0];
  const std::string pres = c.Texto(27);
  PON(r->presentacion, pres);
  if (l == Layout::A || l == Layout::B) {
    f->tipo = kFicheroGTipo;
    PON(f->presentacion, pres);
  }
  PON(r->codigo_local, c.Texto(10));
  PON(r->nombre_local, c.Texto(16));
  if (l != Layout::D) c.Salta(10);
  PON(r->codigo_remoto, c.Texto(10));
  PON(r->descripcion_remoto, c.Texto(16));
  PON(r->ver_zop_remota, c.Texto(5));
  if (l != Layout::D) c.Salta(5);
  PON(r->ascii_ebcdic, c.Texto(2));
  // The same two bytes hold the emission file's compression in A and B, but the profile's key
  // management in C and D.
  if (l == Layout::A || l == Layout::B) PON(f->compresion, c.Texto(2));
  else PON(r->gestion_claves, c.Texto(2));
  if (l == Layout::D) PON(r->confirmar_descargas, c.Texto(2));
  else c.Salta(2);
  PON(r->criptografia, c.Texto(2));
  std::string version = c.Texto(5);
  // In layout A a version below 22 is raised to 22. Text that is not a number counts as 0, so
  // blanks and "21" both become "22", while "30" stays.
  if (l == Layout::A && std::atoi(version.c_str()) < 22) version = "22";
  PON(r->version_criptografia, version);
  PON(r->confidencialidad, c.Texto(4));
  PON(r->autenticacion, c.Texto(4));
  PON(r->label_local, c.Texto(15));
  PON(r->label_remota, c.Texto(15));
  PON(r->aplic, c.Texto(7));
  PON(r->descripcion_aplic, c.Texto(16));
  // Kept until the end of the record, where layout B takes its delimiters from them.
  std::string opcion1, opcion2;
  if (l == Layout::A || l == Layout::B) {
    PON(f->traducir, c.Texto(2));
    PON(r->criterio_division, c.Texto(2));
    PON(f->longitud_registro, c.Texto(6));
    PON(f->formato, c.Texto(2));
    c.Salta(4);
    opcion1 = c.Texto(32);
    opcion2 = c.Texto(32);
  } else {
    PON(r->traducir_recepcion, c.Texto(2));
    PON(r->criterio_division, c.Texto(2));
    PON(r->tipo_carga, c.Texto(2));
    if (l == Layout::C) c.Salta(2 + 32 + 32);
  }
  PON(r->prv_emision, c.Texto(32));
  PON(r->prv_recepcion, c.Texto(32));
  PON(r->pst_emision, c.Texto(32));
  PON(r->pst_recepcion, c.Texto(32));
  PON(r->excepcion, c.Texto(32));
  PON(r->inc_sesion_pres, c.Texto(2));
  if (l == Layout::C) c.Salta(2 + 3);
  PON(r->num_sesiones_qvn, c.Texto(3));
  for (auto& a : r->aplic_qvn) {
    PON(a, c.Texto(7));
    // Each slot takes 7 + 27 = 34 bytes, of which only the first 7 are kept.
    c.Salta(27);
  }
  if (l == Layout::A || l == Layout::B) {
    // These two names are the only difference in size between A and B: 2 * (256 - 50) = 412 = 1616
    // - 1204.
    const size_t ancho = l == Layout::A ? 50 : 256;
    PON(f->nombre_fichero, c.Texto(ancho));
    PON(r->destino_recepcion, c.Texto(ancho));
    c.Salta(5);
    // The second option text gives the reception delimiter, 'N' by default, and the first gives
    // the emission one, 'U' by default. Remote profiles get neither.
    if (l == Layout::B && r->tipo != kPerfilGRemoto) {
      r->delimitador_recepcion[0] = TrasGuionD(opcion2, 'N');
      f->delimitador[0] = TrasGuionD(opcion1, 'U');
    }
  } else {
    PON(r->destino_recepcion, c.Texto(256));
    PON(r->delimitador_recepcion, c.Texto(2));
    c.Salta(3 * 64);
    PON(r->tabla_conversion_emision, c.Texto(16));
    PON(r->tabla_conversion_recepcion, c.Texto(16));
    PON(r->comprobar_firmas, c.Texto(2));
    c.Salta(2);
    const std::string salvar = c.Texto(4);
    // Any other value leaves the field empty.
    if (salvar == "des") PON(r->salvar_como, salvar);
  }
}

// Opens the file at `*pos` (the header read and checked first when *pos is
// negative). 0, -1 cannot open, -3 unusable header.
int Abre(Layout l, long* pos, FILE** out) {
  // On success the caller owns the open file and must close it; on each failure after opening it
  // is closed here.
  FILE* f = std::fopen(Ruta().c_str(), "rb");
  if (f == nullptr) return -1;
  // Only the first read of a pass checks the header; later ones go straight to the saved offset.
  if (*pos < 0) {
    if (l == Layout::A || l == Layout::B) {
      BloqueAntiguo cab(kCabeceraAB);
      // The status is the last header byte, at index 36.
      if (!LeeExacto(f, cab.data(), cab.size()) || cab.Caracter(kCabeceraAB - 1) != 'A') {
        std::fclose(f);
        return -3;
      }
      *pos = kCabeceraAB;
    } else {
      BloqueAntiguo cab(kCabeceraCD);
      if (!LeeExacto(f, cab.data(), cab.size())) {
        std::fclose(f);
        return -3;
      }
      *pos = kCabeceraCD;
    }
  }
  if (std::fseek(f, *pos, SEEK_SET) != 0) {
    std::fclose(f);
    return -3;
  }
  *out = f;
  return 0;
}

// Reads records from *pos until one whose status is 'A' and that `acepta`:
// 0 with the record in `b`, -5 at the end, -3 a bad status or a short
// record. *pos is kept after the record read.
template <typename Acepta>
int Busca(FILE* f, long* pos, BloqueAntiguo* b, Acepta acepta) {
  for (;;) {
    // Peeking one byte tells a clean end from a cut record: nothing left at a record boundary is
    // the end (-5), while even one stray byte makes the read below fail with -3.
    const int c = std::fgetc(f);
    if (c == EOF) return PERFIL_NO_EXISTE;
    std::ungetc(c, f);
    char estado = 0;
    if (!LeeExacto(f, b->data(), b->size()) || !LeeExacto(f, &estado, 1)) return -3;
    *pos = std::ftell(f);
    if (estado == 'B') continue;
    if (estado != 'A') return -3;
    // The position has already moved past a record refused here, so the next call does not see it
    // again.
    if (acepta(*b)) return 0;
  }
}

}  // namespace

bool LectorPerfilesG::FicheroEnPerfil() const {
  return version_ == 31 || (version_ == 40 && release_ >= 3 && release_ <= 7);
}

int LectorPerfilesG::Siguiente(RegistroPerfilG* reg, RegistroFicheroG* propio) {
  // Cleared before anything can fail, so an error never leaves the previous profile's data in
  // either record.
  std::memset(reg, 0, sizeof *reg);
  std::memset(propio, 0, sizeof *propio);
  if (version_ == 52) return BuscarSecPerfilSesionZOP(reg, &cursor_);
  const Layout l = LayoutDe(version_, release_);
  if (l == Layout::Ninguno) return -3;
  FILE* f = nullptr;
  int rc = Abre(l, &posicion_, &f);
  if (rc == 0) {
    BloqueAntiguo b(Tamano(l));
    // Emission-file entries lie among the profiles in the same file and are told apart by their
    // first byte; this scan passes over them.
    rc = Busca(f, &posicion_, &b, [](const BloqueAntiguo& r) { return r.Caracter(0) != kFicheroGTipo; });
    if (rc == 0) Convierte(b, l, reg, propio);
    std::fclose(f);
  }
  // The end and errors both rewind, so the next call checks the header and starts from the first
  // record.
  if (rc != 0) posicion_ = -1;
  return rc;
}

int LectorPerfilesG::SiguienteFichero(RegistroFicheroG* reg) {
  std::memset(reg, 0, sizeof *reg);
  if (version_ == 52) return LeerFicheroZOP("", &cursor_ficheros_, reg);
  // Answered as the end without opening the file, so a missing file is not reported here.
  if (version_ < 40) return PERFIL_NO_EXISTE;
  const Layout l = version_ == 51 ? Layout::D : Layout::C;
  FILE* f = nullptr;
  int rc = Abre(l, &posicion_ficheros_, &f);
  if (rc == 0) {
    BloqueAntiguo b(Tamano(l));
    rc = Busca(f, &posicion_ficheros_, &b, [](const BloqueAntiguo& r) { return r.Caracter(0) == kFicheroGTipo; });
    if (rc == 0) {
      // The entry is copied as raw bytes: its 312 bytes fit well within a record of 1610 or 1628.
      b.Copia(0, reg, kEntrada);
      // Bytes from the file may fill a field with no NUL, so each text field is ended by force,
      // giving up its last byte.
      reg->presentacion[sizeof reg->presentacion - 1] = '\0';
      reg->nombre_fichero[sizeof reg->nombre_fichero - 1] = '\0';
      reg->formato[1] = reg->alfabeto[1] = reg->traducir[1] = reg->compresion[1] = reg->delimitador[1] = '\0';
      reg->longitud_registro[sizeof reg->longitud_registro - 1] = '\0';
      reg->orden_fichero[sizeof reg->orden_fichero - 1] = '\0';
    }
    std::fclose(f);
  }
  // This position is separate from the profiles' one, so the two scans can be interleaved and
  // rewind independently.
  if (rc != 0) posicion_ficheros_ = -1;
  return rc;
}
