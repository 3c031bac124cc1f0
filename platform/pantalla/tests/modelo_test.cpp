#include "platform/pantalla/modelo.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/locale_latin1.h"
#include "common/testkit/testkit.h"

using namespace pantalla;

namespace {

void Teclea(Formulario& f, const std::string& s) {
  for (unsigned char c : s) f.Tecla(c);
}

struct Buf {
  char b[80];
  explicit Buf(const char* s = "") {
    std::memset(b, 0, sizeof b);
    std::strncpy(b, s, sizeof b - 1);
  }
};

Campo Hace(char* buffer, const std::string& mascara, char tipo = ' ', int maximo = 0) {
  Campo c;
  c.buffer = buffer;
  c.mascara = mascara;
  c.tipo = tipo;
  c.maximo = maximo;
  return c;
}

}  // namespace

// Typed keys against masks and types: what is stored and what is shown.
TEST(Campos, MascaraTipoYAlmacen) {
  struct Caso {
    std::string mascara;
    char tipo;
    std::string tecleo;
    std::string guardado;
    std::string visible;
  } casos[] = {
      {"__/__/____", 'D', "14122026", "14122026", "14/12/2026"},
      {"__:__:__", 'N', "12a3456", "123456", "12:34:56"},
      {"_._", 'L', "31", "31", "3.1"},
      {"_____", 'Z', "42", "00042", "00042"},         // zero fill on leaving
      {"_", 'P', "s", "S", "S"},                       // S/N upper-cased
      {"_", 'P', "x", "", " "},                       // refused letter
      {"______", 'A', "AB*?c!", "AB*?c", "AB*?c "},   // filters pass, '!' not
      {"____", ' ', "a\xE9\x01" "b", "a\xE9" "b", "a\xE9" "b "},  // Latin-1 kept, control dropped
  };
  for (const auto& c : casos) {
    Buf b;
    Formulario f;
    f.campos.push_back(Hace(b.b, c.mascara, c.tipo));
    f.Empieza();
    Teclea(f, c.tecleo);
    EXPECT_EQ(f.Tecla(ENTER), ENTER) << c.mascara;
    EXPECT_EQ(std::string(b.b), c.guardado) << c.mascara << " " << c.tecleo;
    EXPECT_EQ(f.campos[0].Visible(), c.visible) << c.mascara;
  }
}

// A letter the field's type does not take is not stored and the message
// line names it; control bytes and what the field takes leave it empty.
TEST(Campos, LetraQueElCampoNoTomaSeDice) {
  const struct {
    std::string mascara;
    char tipo;
    int tecla;
    std::string guardado, mensaje;
  } casos[] = {
      {"___", 'N', 'a', "", "Caracter no admitido en este campo: a"},
      {"_", 'P', 'x', "", "Caracter no admitido en este campo: x"},
      {"____", 'A', 0xE9, "", "Caracter no admitido en este campo: \xE9"},
      // A name field takes the letters of Latin-1, not its signs.
      {"____", 'I', 0xD3, "\xD3", ""},
      {"____", 'I', 0xF7, "", "Caracter no admitido en este campo: \xF7"},
      {"____", 'I', '/', "", "Caracter no admitido en este campo: /"},
      {"____", ' ', 0xE9, "\xE9", ""},
      {"____", ' ', 0x01, "", ""},
      {"___", 'N', '7', "7", ""},
  };
  for (const auto& c : casos) {
    Buf b;
    Formulario f;
    f.campos.push_back(Hace(b.b, c.mascara, c.tipo));
    f.Empieza();
    BorraMensaje();
    EXPECT_EQ(f.Tecla(c.tecla), 0);
    EXPECT_EQ(Mensaje(), c.mensaje) << c.mascara << " " << c.tecla;
    EXPECT_EQ(std::string(b.b), c.guardado) << c.mascara << " " << c.tecla;
  }
  BorraMensaje();
}

// A menu runs under its terminal's locale (curses reads and draws with it).
// Under an 8-bit one, where 0xE9 is a letter whose upper case is 0xC9, a
// field still takes, refuses and upper-cases by the "C" rules: a screen
// stores what it stores under any other locale.
TEST(Campos, ElLocaleDelMenuNoCambiaLoQueSeGuarda) {
  qvn::test::Installation inst;
  qvn::test::LocaleLatin1 latin1(inst.path("locale"));
  if (!latin1.FijaCtype()) GTEST_SKIP() << latin1.motivo();
  const struct {
    std::string mascara;
    char tipo;
    std::string tecleo, guardado;
  } casos[] = {
      {"____", 'A', "R\xE9" "d", "Rd"},
      {"____", 'A', "\xD1u9", "u9"},
      {"_", 'P', "\xE9s", "S"},
      {"____", ' ', "a\xE9", "a\xE9"},
  };
  for (const auto& c : casos) {
    Buf b;
    Formulario f;
    f.campos.push_back(Hace(b.b, c.mascara, c.tipo));
    f.Empieza();
    Teclea(f, c.tecleo);
    EXPECT_EQ(f.Tecla(ENTER), ENTER) << c.mascara;
    EXPECT_EQ(std::string(b.b), c.guardado) << c.tipo << " " << c.tecleo;
  }
  BorraMensaje();
}

// A full field takes no more letters: typing past the end keeps what was
// typed; a delete or a move back makes room again.
TEST(Campos, CampoLlenoNoAdmiteMas) {
  struct Caso {
    std::string mascara;
    char tipo;
    int maximo;
    std::vector<int> teclas;
    std::string guardado;
  } casos[] = {
      {"_______________", ' ', 0, {}, "Aplicacion de p"},                       // 15 positions
      {"_", 'A', 0, {'0', '0', '3'}, "0"},                                       // hot-key field
      {"___", 'N', 0, {'1', '2', '3', '4', BORRAR_ATRAS, '9'}, "129"},           // delete makes room
      {"___", 'N', 0, {'1', '2', '3', IZQUIERDA, '9'}, "129"},                   // back onto the last position
      {"___", 'N', 0, {'1', '2', '3', IZQUIERDA, IZQUIERDA, '9'}, "193"},        // and further back
      {"___", 'N', 0, {'1', '2', '3', DERECHA, '9'}, "123"},                     // forward at the end: still full
      {"___", 'N', 0, {'1', '2', '3', INICIO, FIN, '9'}, "123"},                 // end of a full text
      {"_____", ' ', 8, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, "abcdefgh"},  // scrolling field
  };
  for (const auto& c : casos) {
    Buf b;
    Formulario f;
    f.campos.push_back(Hace(b.b, c.mascara, c.tipo, c.maximo));
    f.Empieza();
    if (c.teclas.empty()) Teclea(f, "Aplicacion de prueba");
    for (int t : c.teclas) f.Tecla(t);
    EXPECT_EQ(f.Tecla(ENTER), ENTER);
    EXPECT_EQ(std::string(b.b), c.guardado) << c.mascara;
  }
}

// Typing at a field's first position replaces what it held ("SKIT" over
// "SMENU" is "SKIT", not "SKITU"); typing after a move into the field
// edits in place.
TEST(Campos, TecleoDesdeLaPrimeraPosicionReemplaza) {
  struct Caso {
    std::string inicial, mascara;
    char tipo;
    std::vector<int> teclas;
    std::string guardado;
  } casos[] = {
      {"SMENU", "__________", 'A', {'S', 'K', 'I', 'T'}, "SKIT"},
      {"050", "___", 'Z', {'6'}, "006"},
      {"ABC", "___", ' ', {FIN, BORRAR_ATRAS, 'D'}, "ABD"},
      {"SMENU", "__________", 'A', {DERECHA, 'X'}, "SXENU"},
      {"SMENU", "__________", 'A', {DERECHA, INICIO, 'Y'}, "Y"},
      {"SMENU", "__________", 'A', {'?'}, "?"},  // a filter sign typed is a value too
  };
  for (const auto& c : casos) {
    Buf b(c.inicial.c_str());
    Formulario f;
    f.campos.push_back(Hace(b.b, c.mascara, c.tipo));
    f.Empieza();
    for (int t : c.teclas) f.Tecla(t);
    EXPECT_EQ(f.Tecla(ENTER), ENTER);
    EXPECT_EQ(std::string(b.b), c.guardado) << c.inicial;
  }
}

// A maximum above the mask width scrolls: the cursor column stays inside the
// mask and the visible part follows it.
TEST(Campos, CampoQueDesplaza) {
  Buf b;
  Formulario f;
  f.campos.push_back(Hace(b.b, "_____", ' ', 12));
  f.Empieza();
  Teclea(f, "abcdefgh");
  EXPECT_EQ(f.Cursor(), 8);
  EXPECT_EQ(f.Desde(), 4);
  EXPECT_EQ(f.campos[0].Visible(f.Desde()), "efgh ");
  EXPECT_EQ(f.campos[0].ColumnaDe(f.Cursor(), f.Desde()), 4);
  f.Tecla(INICIO);
  EXPECT_EQ(f.Desde(), 0);
  EXPECT_EQ(f.campos[0].Visible(f.Desde()), "abcde");
  f.Tecla(ENTER);
  EXPECT_EQ(std::string(b.b), "abcdefgh");
}

namespace {
char g_otro[16];
int SoloUno(char* t, int) {
  if (t[0] != '1') {
    PonMensaje("solo 1");
    return 0;
  }
  std::strcpy(g_otro, "CAMBIADO");  // a check that fills another field
  return 1;
}
void DefectoX(char* b) { std::strcpy(b, "XX"); }
void DefectoY(char* b) { std::strcpy(b, "YY"); }
}  // namespace

// A refusal keeps the cursor in the field with the check's text on the
// message line; an accepted check's change to another field is in that
// field's buffer at once; the next key clears the message.
TEST(Entrada, RechazoYCambioDeOtroCampo) {
  Buf a, c;
  std::memset(g_otro, 0, sizeof g_otro);
  Formulario f;
  Campo ca = Hace(a.b, "_");
  ca.valida = SoloUno;
  f.campos.push_back(ca);
  f.campos.push_back(Hace(g_otro, "________"));
  f.campos.push_back(Hace(c.b, "__"));
  f.Empieza();
  f.Tecla('2');
  EXPECT_EQ(f.Tecla(ENTER), 0);
  EXPECT_EQ(f.Actual(), &f.campos[0]);
  EXPECT_EQ(Mensaje(), "solo 1");
  f.Tecla(BORRAR_ATRAS);
  EXPECT_EQ(Mensaje(), "");
  f.Tecla('1');
  EXPECT_EQ(f.Tecla(ENTER), 0);
  EXPECT_EQ(f.Actual(), &f.campos[1]);
  EXPECT_EQ(f.campos[1].Visible(), "CAMBIADO");
}

namespace {
int RehusaCallado(char*, int) { return 0; }
}  // namespace

// A check that refuses without a word gets the field's help text as the
// reason; without help the reason is bare; a check's own text wins.
TEST(Entrada, RechazoSinTextoMuestraLaAyuda) {
  Ayuda ayuda;
  ayuda.CargaTexto("@division\nCriterio de division: V, F o N.\n  (volumen, fichero, ninguno)\n@otro\n@largo\n" +
                   std::string(60, 'a') + ".\n" + std::string(60, 'b') + ". " + std::string(60, 'c') + ".\n@enorme\n" +
                   std::string(200, 'e') + ".\n");
  AyudaDeRechazos(&ayuda);
  const struct {
    Validador valida;
    std::string tema;
    std::string mensaje;
  } casos[] = {
      {RehusaCallado, "division", "Valor no valido. Criterio de division: V, F o N. (volumen, fichero, ninguno)"},
      // Too long for the message line's two rows: the sentences that fit,
      // and F1 for the rest, never a cut inside one.
      {RehusaCallado, "largo", "Valor no valido. " + std::string(60, 'a') + ". " + std::string(60, 'b') + ". (F1: ayuda)"},
      {RehusaCallado, "enorme", "Valor no valido (F1: ayuda)"},
      {RehusaCallado, "otro    ", "Valor no valido"},
      {RehusaCallado, "", "Valor no valido"},
      {SoloUno, "division", "solo 1"},
  };
  for (const auto& c : casos) {
    Buf a;
    Formulario f;
    Campo campo = Hace(a.b, "_");
    campo.valida = c.valida;
    campo.ayuda = c.tema;
    f.campos.push_back(campo);
    f.Empieza();
    f.Tecla('S');
    EXPECT_EQ(f.Tecla(ENTER), 0);
    EXPECT_EQ(Mensaje(), c.mensaje) << c.tema;
  }
  AyudaDeRechazos(nullptr);
}

namespace {
int NoEnBlanco(char* t, int) { return t[0] != '\0' && t[0] != ' '; }
int SoloN(char* t, int) {
  if (t[0] == 'N') return 1;
  PonMensaje("solo N");
  return 0;
}
}  // namespace

// F3, or Enter past the last field, ends the entry only once every field
// passes its check, those never visited too, in entry order: the first
// refused one takes the cursor with its reason. Fields switched off are not
// checked; one that an earlier field's acceptance switches on is.
TEST(Entrada, FinCompruebaTodosLosCampos) {
  struct Caso {
    const char* nombre;
    std::vector<int> teclas;  // from the first field
    int fin;                  // of the last key
    int refusado;             // field holding the cursor, -1 when ended
    std::string mensaje;
  } casos[] = {
      {"F3 en el primero", {'x', F3}, 0, 1, "Valor no valido"},
      {"Enter hasta el final", {'x', ENTER, 'y', ENTER, 'N', ENTER}, ENTER, -1, ""},
      {"Enter, vuelta atras y F3", {'x', ENTER, 'y', ARRIBA, F3}, 0, 2, "solo N"},
      {"F3 con todo bien", {'x', ENTER, 'y', ENTER, 'N', ARRIBA, ARRIBA, F3}, F3, -1, ""},
  };
  for (const auto& c : casos) {
    Buf a, b, d, apagado;
    Formulario f;
    f.campos.push_back(Hace(a.b, "_"));
    f.campos.push_back(Hace(b.b, "_"));
    f.campos[1].valida = NoEnBlanco;
    f.campos.push_back(Hace(d.b, "_"));
    f.campos[2].valida = SoloN;
    f.campos.push_back(Hace(apagado.b, "_"));
    f.campos[3].valida = NoEnBlanco;
    f.campos[3].activo = false;
    f.Empieza();
    int fin = 0;
    for (int k : c.teclas) fin = f.Tecla(k);
    EXPECT_EQ(fin, c.fin) << c.nombre;
    if (c.refusado >= 0) {
      EXPECT_EQ(f.Actual(), &f.campos[c.refusado]) << c.nombre;
    }
    EXPECT_EQ(Mensaje(), c.mensaje) << c.nombre;
  }

  // The hook after each accepted field switches the second field on once
  // the first holds 'S'; F3 then finds it blank.
  Buf a, b;
  Formulario f;
  f.campos.push_back(Hace(a.b, "_"));
  f.campos.push_back(Hace(b.b, "_"));
  f.campos[1].valida = NoEnBlanco;
  f.campos[1].activo = false;
  f.tras_aceptar = [&] { f.campos[1].activo = a.b[0] == 'S'; };
  f.Empieza();
  f.Tecla('N');
  EXPECT_EQ(f.Tecla(F3), F3);
  f.Empieza();
  f.Tecla('S');
  EXPECT_EQ(f.Tecla(F3), 0);
  EXPECT_EQ(f.Actual(), &f.campos[1]);
}

// Fields without input or switched off are skipped; an off field shows
// blank; the input flag switched at run time takes effect at the next entry.
TEST(Entrada, CamposSaltados) {
  Buf a("A"), b("B"), c("C"), d("D");
  Formulario f;
  f.campos.push_back(Hace(a.b, "_"));
  f.campos.push_back(Hace(b.b, "_"));
  f.campos.push_back(Hace(c.b, "_"));
  f.campos.push_back(Hace(d.b, "_"));
  f.campos[1].entrada = false;
  f.campos[2].activo = false;
  EXPECT_EQ(f.campos[1].Visible(), "B");
  EXPECT_EQ(f.campos[2].Visible(), " ");
  f.Empieza();
  EXPECT_EQ(f.Tecla(ENTER), 0);
  EXPECT_EQ(f.Actual(), &f.campos[3]);
  f.Tecla(ARRIBA);
  EXPECT_EQ(f.Actual(), &f.campos[0]);
  f.campos[1].entrada = true;
  f.Empieza();
  f.Tecla(ENTER);
  EXPECT_EQ(f.Actual(), &f.campos[1]);
  f.Tecla(ENTER);
  EXPECT_EQ(f.Tecla(ENTER), ENTER);
}

// The keys that end an entry, and the ones that ask the renderer.
TEST(Entrada, TeclasDeFinYPeticiones) {
  struct Caso {
    std::vector<int> teclas;
    int fin;
    Peticion peticion;
  } casos[] = {
      {{ESC}, ESC, Peticion::NINGUNA},
      {{F3}, F3, Peticion::NINGUNA},
      {{ENTER, ENTER}, ENTER, Peticion::NINGUNA},
      {{F1}, 0, Peticion::AYUDA},
      {{'?'}, 0, Peticion::NINGUNA},  // a filter sign in a name field
      {{F6}, 0, Peticion::SHELL},
  };
  for (const auto& c : casos) {
    Buf a, b;
    Formulario f;
    f.campos.push_back(Hace(a.b, "__", 'A'));
    f.campos.push_back(Hace(b.b, "__", 'A'));
    f.Empieza();
    int fin = 0;
    for (int k : c.teclas) fin = f.Tecla(k);
    EXPECT_EQ(fin, c.fin);
    EXPECT_EQ(f.peticion(), c.peticion);
  }
  // '?' is text in a free-text field and in a name field (a filter sign),
  // help in a hot-key or digit field.
  struct Interroga {
    std::string mascara;
    char tipo;
    Peticion peticion;
  } interroga[] = {{"__", ' ', Peticion::NINGUNA},
                   {"__", 'I', Peticion::NINGUNA},
                   {"_", 'A', Peticion::AYUDA},
                   {"__", 'N', Peticion::AYUDA}};
  for (const auto& c : interroga) {
    Buf t;
    Formulario f;
    f.campos.push_back(Hace(t.b, c.mascara, c.tipo));
    f.Empieza();
    f.Tecla('?');
    EXPECT_EQ(f.peticion(), c.peticion) << c.tipo;
  }
}

// F2 runs the current field's default, F4 every default.
TEST(Entrada, Defectos) {
  Buf a, b;
  Formulario f;
  f.campos.push_back(Hace(a.b, "__"));
  f.campos.push_back(Hace(b.b, "__"));
  f.campos[0].defecto = DefectoX;
  f.campos[1].defecto = DefectoY;
  f.Empieza();
  f.Tecla(F2);
  EXPECT_STREQ(a.b, "XX");
  EXPECT_STREQ(b.b, "");
  std::strcpy(a.b, "");
  f.Tecla(F4);
  EXPECT_STREQ(a.b, "XX");
  EXPECT_STREQ(b.b, "YY");
}

namespace {
struct Datos {
  char celdas[99][2][4];
  Datos() { std::memset(celdas, 0, sizeof celdas); }
};
}  // namespace

// The grid between two fields: entered after the first, pages by its
// visible rows, Enter on the first cell of a blank row continues with the
// field after it; Up from the first row goes back to the field before.
TEST(Rejilla, PaginasYSalida) {
  Datos d;
  Buf antes, despues;
  Rejilla r;
  r.fila = 5;
  r.visibles = 5;
  r.total = 99;
  r.columnas = {{1, "___", 'N', nullptr, "", nullptr}, {6, "_", 'P', nullptr, "", nullptr}};
  r.celda = [&](int f, int c) { return d.celdas[f][c]; };
  Formulario f;
  f.campos.push_back(Hace(antes.b, "_"));
  f.campos.push_back(Hace(despues.b, "_"));
  f.rejilla = &r;
  f.tras_campo = 0;
  f.Empieza();
  f.Tecla(ENTER);
  ASSERT_TRUE(f.EnRejilla());
  Teclea(f, "12");
  f.Tecla(ENTER);
  f.Tecla('s');
  f.Tecla(ENTER);
  EXPECT_STREQ(d.celdas[0][0], "12");
  EXPECT_STREQ(d.celdas[0][1], "S");
  EXPECT_EQ(f.FilaRejilla(), 1);
  EXPECT_EQ(f.Actual()->fila, 6);
  f.Tecla(PAG_ABAJO);
  EXPECT_EQ(r.primera, 5);
  EXPECT_EQ(f.FilaRejilla(), 6);
  EXPECT_EQ(f.Actual()->fila, 6);  // second visible row
  for (int i = 0; i < 30; ++i) f.Tecla(PAG_ABAJO);
  EXPECT_EQ(r.primera, 94);
  EXPECT_EQ(f.FilaRejilla(), 98);
  f.Tecla(PAG_ARRIBA);
  EXPECT_EQ(r.primera, 89);
  f.Tecla(INICIO);
  for (int i = 0; i < 40; ++i) f.Tecla(PAG_ARRIBA);
  EXPECT_EQ(r.primera, 0);
  EXPECT_EQ(f.FilaRejilla(), 0);
  f.Tecla(ABAJO);
  EXPECT_EQ(f.FilaRejilla(), 1);
  EXPECT_EQ(f.Tecla(ENTER), 0);  // row 1 is blank: past the grid
  EXPECT_FALSE(f.EnRejilla());
  EXPECT_EQ(f.Actual(), &f.campos[1]);
  f.Tecla(ARRIBA);
  EXPECT_TRUE(f.EnRejilla());
  for (int i = 0; i < 10; ++i) f.Tecla(ARRIBA);
  EXPECT_EQ(f.Actual(), &f.campos[0]);
}

// F3 checks the cells of the grid's rows that hold something, in row
// order, and skips blank rows: the refused cell takes the cursor and the
// grid shows its row.
TEST(Rejilla, FinCompruebaLasFilasUsadas) {
  Datos d;
  Buf despues("N");
  Rejilla r;
  r.fila = 5;
  r.visibles = 5;
  r.total = 99;
  r.columnas = {{1, "___", 'N', NoEnBlanco, "", nullptr}, {6, "_", 'P', SoloN, "", nullptr}};
  r.celda = [&](int f, int c) { return d.celdas[f][c]; };
  std::strcpy(d.celdas[0][0], "12");
  std::strcpy(d.celdas[0][1], "N");
  std::strcpy(d.celdas[40][1], "S");  // a used row far down, its first cell blank
  Formulario f;
  f.campos.push_back(Hace(despues.b, "_"));
  f.rejilla = &r;
  f.tras_campo = -1;
  f.Empieza();
  ASSERT_TRUE(f.EnRejilla());
  EXPECT_EQ(f.Tecla(F3), 0);
  EXPECT_TRUE(f.EnRejilla());
  EXPECT_EQ(f.FilaRejilla(), 40);
  EXPECT_EQ(f.ColumnaRejilla(), 0);
  EXPECT_LE(r.primera, 40);
  EXPECT_GT(r.primera + r.visibles, 40);
  Teclea(f, "7");
  EXPECT_EQ(f.Tecla(F3), 0);
  EXPECT_EQ(f.ColumnaRejilla(), 1);
  EXPECT_EQ(Mensaje(), "solo N");
  f.Tecla('N');
  EXPECT_EQ(f.Tecla(F3), F3);
}

// A list whose row action answers non-zero stays open, sees the action's
// changes, and ends with ESC; an action answering 0 takes the row.
TEST(Listas, AccionYPaginas) {
  Lista l;
  for (int i = 0; i < 12; ++i) l.filas.push_back("fila " + std::to_string(i));
  l.alto = 5;
  std::vector<int> llamadas;
  l.accion = [&](int i) {
    llamadas.push_back(i);
    l.filas[i] += " ENVIADO";
    return 1;
  };
  EXPECT_EQ(l.Tecla(ENTER), Lista::SIGUE);
  l.Tecla(PAG_ABAJO);
  EXPECT_EQ(l.actual, 5);
  EXPECT_EQ(l.primera, 5);
  l.Tecla(CTRL_D);
  EXPECT_EQ(l.actual, 10);
  EXPECT_EQ(l.primera, 7);
  EXPECT_EQ(l.Tecla(ENTER), Lista::SIGUE);
  EXPECT_EQ(llamadas, (std::vector<int>{0, 10}));
  EXPECT_EQ(l.filas[10], "fila 10 ENVIADO");
  EXPECT_EQ(l.Tecla(ESC), -1);
  l.accion = [](int) { return 0; };
  l.Tecla(ARRIBA);
  EXPECT_EQ(l.Tecla(ENTER), 9);
  Lista vacia;
  EXPECT_EQ(vacia.Tecla(ENTER), Lista::SIGUE);
  EXPECT_EQ(vacia.Tecla(ESC), -1);
}

TEST(Visor, Desplazamiento) {
  Visor v;
  v.lineas.assign(30, std::string(78, 'x'));
  v.alto = 10;
  struct Caso {
    int tecla, primera;
  } casos[] = {{ABAJO, 1}, {PAG_ABAJO, 11}, {PAG_ABAJO, 20}, {ABAJO, 20}, {INICIO, 0}, {ARRIBA, 0}, {FIN, 20}};
  for (const auto& c : casos) {
    EXPECT_EQ(v.Tecla(c.tecla), 0);
    EXPECT_EQ(v.primera, c.primera);
  }
  EXPECT_EQ(v.Tecla(ESC), ESC);
}

TEST(Ayuda, FormatoYFaltas) {
  Ayuda a;
  a.CargaTexto("# comentario\n@opcion\nEscriba la letra.\n\nSegunda linea\n\n@present\nNombre.\r\n");
  EXPECT_EQ(a.Temas(), 2u);
  EXPECT_EQ(a.Texto("opcion  "), (std::vector<std::string>{"Escriba la letra.", "", "Segunda linea"}));
  EXPECT_EQ(a.Texto("present "), (std::vector<std::string>{"Nombre."}));
  EXPECT_TRUE(a.Texto("nada    ").empty());
  EXPECT_FALSE(a.Carga("/nonexistent/quirveng.hlp"));
  EXPECT_EQ(a.Temas(), 0u);
}

TEST(Caracteres, Latin1YPie) {
  struct Caso {
    unsigned char c;
    wchar_t w;
  } casos[] = {{'A', L'A'}, {0x01, L' '}, {0x1B, L' '}, {0x7F, L' '}, {0x85, L' '}, {0x9F, L' '}, {0xA0, 0xA0}, {0xF1, 0xF1}};
  for (const auto& c : casos) EXPECT_EQ(DeLatin1(c.c), c.w) << int(c.c);
  EXPECT_EQ(ALatin1(L'\x00f1'), 0xF1);
  EXPECT_EQ(ALatin1(L'\x20ac'), -1);  // euro sign: not Latin-1
  EXPECT_EQ(ALatin1(L'\x0085'), -1);
  auto t = TrozosPie("  ~F1~ Ayuda ~ESC~ Menu");
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0], (std::pair<std::string, bool>{"  ", false}));
  EXPECT_EQ(t[1], (std::pair<std::string, bool>{"F1", true}));
  EXPECT_EQ(t[3], (std::pair<std::string, bool>{"ESC", true}));
  EXPECT_EQ(t[4], (std::pair<std::string, bool>{" Menu", false}));
}

// Typed bytes under the locale's character set: letters Latin-1 holds
// become their byte; a character it cannot hold, and bytes the locale
// cannot read, are one refusal each, and the bytes after them still come
// through. Under C the bytes come as given, as the commands store them.
TEST(Caracteres, LectorDeTeclasRechazaSinPerderLoQueSigue) {
  constexpr int R = -1;  // a refusal
  const struct {
    const char* locale;
    std::string bytes;
    std::vector<int> esperado;
    std::string rechazo;  // the first refusal's message, when one is expected
  } casos[] = {
      {"C.UTF-8", "R\xC3\xA9" "d", {'R', 0xE9, 'd'}, ""},
      {"C.UTF-8", "\xC3\x91u", {0xD1, 'u'}, ""},
      {"C.UTF-8", "R\xE2\x82\xAC" "d", {'R', R, 'd'},
       "Caracter no admitido: U+20AC no se puede guardar (solo Latin-1)"},
      {"C.UTF-8", "\xE9" "d", {R, 'd'}, "Caracter no admitido: E9 no es texto en el juego de caracteres (LANG)"},
      {"C.UTF-8", "\xA9x", {R, 'x'}, "Caracter no admitido: A9 no es texto en el juego de caracteres (LANG)"},
      {"C.UTF-8", "a\xC3", {'a', R}, ""},  // cut short: refused once no more comes
      // A C1 control (U+0085) is refused by its name, as the commands do.
      {"C.UTF-8", "a\xC2\x85" "b", {'a', R, 'b'}, "Caracter no admitido: caracter de control 0x85"},
      {"C.UTF-8", "\xC2\x9F", {R}, "Caracter no admitido: caracter de control 0x9F"},
      {"C.UTF-8", "\r\n\x7F\x08\x1B\x01\t\x04\x15",
       {ENTER, ENTER, BORRAR_ATRAS, BORRAR_ATRAS, ESC, TAB, CTRL_D, CTRL_U}, ""},
      // C and POSIX: the bytes as given, as the commands take them; only a
      // control character is refused, named (a C1 one by itself).
      {"C", "R\xC3\xA9" "d", {'R', 0xC3, 0xA9, 'd'}, ""},
      {"C", "\xE9" "d", {0xE9, 'd'}, ""},
      {"POSIX", "\xF0\x9F\x98\x80x\xC3\x91", {0xF0, 0x9F, 0x98, 0x80, 'x', 0xC3, 0x91}, ""},
      {"C", "a\xC2\x85" "b\x91" "c", {'a', R, 'b', R, 'c'}, "Caracter no admitido: caracter de control 0x85"},
  };
  const std::string antes = std::setlocale(LC_CTYPE, nullptr);
  for (const auto& c : casos) {
    ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
    LectorTeclas l;
    for (unsigned char b : c.bytes) l.Byte(b);
    l.Fin();
    EXPECT_FALSE(l.Pendiente());
    std::vector<int> leido;
    std::string rechazo;
    LectorTeclas::Resultado r;
    while (l.Siguiente(&r)) {
      leido.push_back(r.tecla);
      EXPECT_EQ(r.tecla < 0, !r.rechazo.empty());
      if (rechazo.empty()) rechazo = r.rechazo;
    }
    EXPECT_EQ(leido, c.esperado) << c.locale << " " << testing::PrintToString(c.bytes);
    if (!c.rechazo.empty()) {
      EXPECT_EQ(rechazo, c.rechazo) << c.locale;
    }
  }
  // A function key behind an unfinished character comes after its refusal.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  LectorTeclas l;
  l.Byte(0xC3);
  EXPECT_TRUE(l.Pendiente());
  l.Especial(F3);
  LectorTeclas::Resultado r;
  ASSERT_TRUE(l.Siguiente(&r));
  EXPECT_EQ(r.tecla, R);
  ASSERT_TRUE(l.Siguiente(&r));
  EXPECT_EQ(r.tecla, F3);
  EXPECT_FALSE(l.Siguiente(&r));
  std::setlocale(LC_CTYPE, antes.c_str());
}

// Long messages lose the middle of their paths, which keep their first
// directory and their end; short ones are untouched. A file looked for in
// a deep directory keeps its name whole: the directory gives up more.
TEST(Mensajes, AjusteConservaElFinalDeLaRuta) {
  const std::string ruta = "/tmp/qvn-test-abcdef/tmp/L00000001/R00000001/000777E";
  const std::string hondo = "/srv/" + std::string(95, 'd');
  const std::string n30 = std::string(26, 'n') + ".txt", n26 = std::string(22, 'n') + ".txt";
  const struct {
    std::string texto;
    size_t ancho;
    std::string esperado;
  } casos[] = {
      {"Corto /a/b", 79, "Corto /a/b"},
      {"Error al leer fichero tampon : " + ruta, 60, "Error al leer fichero tampon : /tmp/...001/R00000001/000777E"},
      {"Error : " + ruta + " sin permiso", 40, "Error : /tmp/...0001/000777E sin permiso"},
      {std::string(90, 'x'), 79, std::string(38, 'x') + "..." + std::string(38, 'x')},
      {std::string(70, 'x') + " /a/b", 40, std::string(18, 'x') + "..." + std::string(14, 'x') + " /a/b"},
      {hondo + "/" + n30 + " en " + hondo, 79, "/srv/.../" + n30 + " en /srv/..." + std::string(28, 'd')},
      {hondo + "/" + n26 + " en " + hondo, 70, "/srv/.../" + n26 + " en /srv/..." + std::string(23, 'd')},
  };
  for (const auto& c : casos) {
    const std::string r = AjustaMensaje(c.texto, c.ancho);
    EXPECT_EQ(r, c.esperado) << c.texto;
    EXPECT_LE(r.size(), c.ancho);
  }
}

// A message longer than its line wraps once at a blank, so that no rule is
// cut in two ("... En blanco, todos (salvo en el alta)." keeps its end); a
// path on the second row keeps its end.
TEST(Mensajes, LineasPartenEnUnBlanco) {
  const std::string regla =
      "Valor no valido. Letra o digito del subsistema. En blanco, todos los subsistemas (salvo en el alta).";
  const std::string ruta = "/tmp/qvn-test-abcdef/cfg/gc/L00000001/R00000001/clave.v01";
  const struct {
    std::string texto;
    std::vector<std::string> filas;
  } casos[] = {
      {"Corto", {"Corto"}},
      {std::string(79, 'x'), {std::string(79, 'x')}},
      {regla,
       {"Valor no valido. Letra o digito del subsistema. En blanco, todos los",
        "subsistemas (salvo en el alta)."}},
      {"Error de lectura o escritura del fichero de intercambio: " + ruta,
       {"Error de lectura o escritura del fichero de intercambio:", ruta}},
      {"Fichero: " + ruta + ruta,
       {"Fichero:", "/tmp/..." + (ruta + ruta).substr((ruta + ruta).size() - 71)}},
      {std::string(100, 'y'), {std::string(79, 'y'), std::string(21, 'y')}},
  };
  for (const auto& c : casos) {
    const std::vector<std::string> filas = LineasMensaje(c.texto, 79);
    EXPECT_EQ(filas, c.filas) << c.texto;
    for (const std::string& f : filas) EXPECT_LE(f.size(), 79u);
  }
  // A path on the first row gives up its middle so that the words after
  // it, what the refusal advises, stay whole on the second.
  {
    const std::string consejo =
        "tiene caracteres que este terminal no muestra ('?'); teclee la ruta entera o guardela con qvnpareja fichero";
    const std::string texto = "NOMBRE FICHERO: /srv/" + std::string(50, 'd') + "/env?o.v01 " + consejo;
    const std::vector<std::string> filas = LineasMensaje(texto, 79);
    ASSERT_EQ(filas.size(), 2u) << texto;
    EXPECT_NE((filas[0] + " " + filas[1]).find(consejo), std::string::npos) << filas[0] << "|" << filas[1];
    EXPECT_NE(filas[0].find("/srv/..."), std::string::npos) << filas[0];
    EXPECT_NE(filas[0].find("/env?o.v01"), std::string::npos) << filas[0];
    for (const std::string& l : filas) EXPECT_LE(l.size(), 79u);
  }
  // What names the fault stays on the rows however long the directory:
  // the directory with '%' that a destination cannot name, the file that
  // matched nothing.
  const std::string hondo = "/srv/" + std::string(95, 'd'), nombre = std::string(22, 'n') + ".txt";
  const struct {
    std::string texto, queda;
  } faltas[] = {
      {"DESTINO RECEPCION: el destino lee '%' como variable de plantilla y no admite un directorio con '%' en "
       "su nombre: " + hondo + "/envio %D",
       "/envio %D"},
      {"ningun fichero responde a " + hondo + "/" + nombre + " en " + hondo, "/" + nombre + " en"},
  };
  for (const auto& f : faltas) {
    const std::vector<std::string> filas = LineasMensaje(f.texto, 79);
    ASSERT_EQ(filas.size(), 2u) << f.texto;
    const std::string filas_juntas = filas[0] + " " + filas[1];
    EXPECT_NE(filas_juntas.find(f.queda), std::string::npos) << filas_juntas;
    EXPECT_NE(filas[1].find("/srv/"), std::string::npos) << filas[1];
    for (const std::string& l : filas) EXPECT_LE(l.size(), 79u);
  }
}
