// The unload journal as the server reads and closes it: what each journal
// shows (a failure status is told from a killed unload), the server's end of
// a converter that recorded no end, and what that end undoes of a file
// written through a temporary file wherever the converter died.
#include "server/lib/diario_descarga.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "convert/lib/plantilla.h"
#include "server/tests/apoyo.h"

namespace {

using qvn::srv::CerrarDescargaInacabada;
using qvn::srv::EntradaDiario;
using qvn::srv::EstadoDescarga;
using qvn::srv::EstadoDiarioDescarga;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

class DiarioDescargaTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { mkdir(inst_.path("recibidos").c_str(), 0750); }
  std::string Diario() const { return inst_.path("tmp/PRES1R.dsc"); }
  // These cases are about what a journal does, not where: every path is
  // admitted (the destination's judgement has cases of its own below).
  static qvn::srv::AdmiteRuta Todas() {
    return [](char, const std::string&, std::string*, size_t*) { return true; };
  }
  std::string Ruta(const std::string& n) const { return inst_.path("recibidos/" + n); }
  static std::string Linea(char tipo, const std::string& ruta, long tamano = 0) {
    return std::string(1, tipo) + " " + (tipo == 'A' ? std::to_string(tamano) + " " : "") +
           std::to_string(ruta.size()) + " " + ruta + "\n";
  }
  static std::string LineaR(const std::string& temporal, const std::string& final) {
    struct stat st;
    EXPECT_EQ(lstat(temporal.c_str(), &st), 0) << temporal;
    EntradaDiario e;
    e.tipo = 'R';
    e.inodo = st.st_ino;
    e.ruta = final;
    return qvn::srv::LineaDiarioDescarga(e);
  }
};

TEST_F(DiarioDescargaTest, WhatAJournalShows) {
  struct Caso {
    const char* texto;
    EstadoDescarga estado;
    int codigo;
  };
  const Caso casos[] = {
      {"", EstadoDescarga::kInacabada, 0},                      // opened, killed before an entry
      {"T 6 /r/.qv\n", EstadoDescarga::kInacabada, 0},          // killed while it wrote
      {"E 73\n", EstadoDescarga::kFallida, 73},                 // a failure status
      {"T 6 /r/.qv\nE -1\n", EstadoDescarga::kFallida, -1},     // killed twice under a live server
      {"E 73\nF\n", EstadoDescarga::kTerminada, 0},             // an end wins
      {"E 7", EstadoDescarga::kInacabada, 0},                   // a torn status line
      {"E 0\n", EstadoDescarga::kInacabada, 0},                 // 0 is no failure
      {"E 99999999999\n", EstadoDescarga::kInacabada, 0},       // beyond a code
      {"T 6 /r/.qv\nR 12 4 /r/a\n", EstadoDescarga::kInacabada, 0},  // killed once a file had its name
      {"R 12 4 /r/a\nF\n", EstadoDescarga::kTerminada, 0},
      {"R -12 4 /r/a\nE 73\n", EstadoDescarga::kInacabada, 0},  // a bad line ends the reading
      {"T 6 /r/.qv\nX 6 prueba\n", EstadoDescarga::kIrreversible, 0},  // killed writing to a plug-in
      {"X 6 prueba\nE -1\n", EstadoDescarga::kFallida, -1},
      {"X 6 prueba\nF\n", EstadoDescarga::kTerminada, 0},
      {"X 7 prueba\n", EstadoDescarga::kInacabada, 0},                  // a torn line is not read
      {"R 12 4 /r/a\nP\n", EstadoDescarga::kEntregando, 0},             // killed while it delivered
      {"R 12 4 /r/a\nP\nE 73\n", EstadoDescarga::kFallida, 73},
      {"R 12 4 /r/a\nP\nF\n", EstadoDescarga::kTerminada, 0},
      {"R 12 4 /r/a\nP", EstadoDescarga::kInacabada, 0},                // a torn delivery mark
  };
  EXPECT_EQ(EstadoDiarioDescarga(Diario(), Todas()), EstadoDescarga::kNinguna);
  for (const Caso& c : casos) {
    WriteFile(Diario(), c.texto);
    int codigo = 0;
    EXPECT_EQ(EstadoDiarioDescarga(Diario(), Todas(), &codigo), c.estado) << c.texto;
    EXPECT_EQ(codigo, c.codigo) << c.texto;
  }
}

// The server undoes what the unload left and records its code; it touches
// nothing of an unload that ended whole or that a converter still holds
// (whose end it does not wait for).
TEST_F(DiarioDescargaTest, TheServersEndOfAnUnloadWithoutEnd) {
  WriteFile(Ruta("todo.dat"), "previo\nparcial");
  WriteFile(Ruta(".qvn1_1.tmp"), "parcial");
  WriteFile(Diario(), Linea('A', Ruta("todo.dat"), 7) + Linea('T', Ruta(".qvn1_1.tmp")));
  ASSERT_TRUE(CerrarDescargaInacabada(Diario(), Todas(), 73));
  EXPECT_EQ(ReadFile(Ruta("todo.dat")), "previo\n");
  EXPECT_FALSE(FileExists(Ruta(".qvn1_1.tmp")));
  EXPECT_EQ(ReadFile(Diario()), "E 73\n");
  // Undone without a code: an empty journal, the unload to be run again.
  ASSERT_TRUE(CerrarDescargaInacabada(Diario(), Todas(), 0));
  EXPECT_EQ(ReadFile(Diario()), "");

  WriteFile(Ruta("todo.dat"), "previo\nentero");
  WriteFile(Diario(), Linea('A', Ruta("todo.dat"), 7) + "F\n");
  EXPECT_FALSE(CerrarDescargaInacabada(Diario(), Todas(), 73));
  EXPECT_EQ(ReadFile(Ruta("todo.dat")), "previo\nentero");

  WriteFile(Diario(), Linea('A', Ruta("todo.dat"), 7));
  const int fd = open(Diario().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(CerrarDescargaInacabada(Diario(), Todas(), 73));
  close(fd);
  EXPECT_EQ(ReadFile(Ruta("todo.dat")), "previo\nentero");

  // No journal (the converter could not make one): made with the code.
  unlink(Diario().c_str());
  ASSERT_TRUE(CerrarDescargaInacabada(Diario(), Todas(), 1));
  EXPECT_EQ(ReadFile(Diario()), "E 1\n");
}

// Wherever the converter died around a file written through a temporary
// file, the server's end leaves the final name as it was before the unload
// (the file it held, or none) or, once the rename was done, removes the
// file the unload put there: the unload run again delivers it once.
TEST_F(DiarioDescargaTest, TheServersEndOfAFileWrittenThroughATemporaryFile) {
  enum class Antes { kNada, kPrevio };          // the final name before the unload
  enum class Temporal { kNada, kOtro, kSuyo };  // the temporary's name at the undo
  struct Caso {
    const char* muerte;
    bool anotado;       // the "R" line was written
    bool renombrado;    // the rename was done
    Antes antes;
    Temporal temporal;
    bool ajeno;         // the final name was replaced since by another file
    const char* queda;  // what the final name holds after the undo (null: none)
  };
  const Caso casos[] = {
      {"while it wrote the temporary file", false, false, Antes::kPrevio, Temporal::kSuyo, false, "previo"},
      {"once the rename was recorded", true, false, Antes::kPrevio, Temporal::kSuyo, false, "previo"},
      {"once the rename was recorded, no earlier file", true, false, Antes::kNada, Temporal::kSuyo, false, nullptr},
      {"after the rename", true, true, Antes::kNada, Temporal::kNada, false, nullptr},
      {"after the rename over an earlier file", true, true, Antes::kPrevio, Temporal::kNada, false, nullptr},
      {"after the rename, the temporary's name taken again", true, true, Antes::kNada, Temporal::kOtro, false,
       nullptr},
      {"after a rename that failed or was lost (temporary gone)", true, false, Antes::kPrevio, Temporal::kNada, false,
       "previo"},
      {"after the rename, the name replaced since", true, true, Antes::kNada, Temporal::kNada, true, "ajeno"},
      {"after the rename, under a journal without \"R\" lines", false, true, Antes::kNada, Temporal::kNada, false,
       "nuevo"},
  };
  const std::string final = Ruta("a.dat.1200"), temporal = Ruta(".qvn1_1.tmp");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.muerte);
    unlink(final.c_str());
    if (c.antes == Antes::kPrevio) WriteFile(final, "previo");
    WriteFile(temporal, "nuevo");
    std::string diario = Linea('T', temporal);
    if (c.anotado) diario += LineaR(temporal, final);
    if (c.renombrado) {
      ASSERT_EQ(rename(temporal.c_str(), final.c_str()), 0);
    }
    if (c.temporal == Temporal::kNada) unlink(temporal.c_str());
    if (c.temporal == Temporal::kOtro) WriteFile(temporal, "otro");
    if (c.ajeno) {
      WriteFile(Ruta("ajeno"), "ajeno");
      ASSERT_EQ(rename(Ruta("ajeno").c_str(), final.c_str()), 0);
    }
    WriteFile(Diario(), diario);
    ASSERT_TRUE(CerrarDescargaInacabada(Diario(), Todas(), 0));
    EXPECT_EQ(ReadFile(Diario()), "");
    EXPECT_FALSE(FileExists(temporal));
    ASSERT_EQ(FileExists(final), c.queda != nullptr);
    if (c.queda != nullptr) {
      EXPECT_EQ(ReadFile(final), c.queda);
    }
  }
}

// An unload killed in its delivery (every file whole, "P" written) between
// two renames: the server's end undoes nothing (a file under its final name
// may be taken already) and records the code; the completion renames what
// is left, keeps what is delivered, and ends the journal.
TEST_F(DiarioDescargaTest, AnUnloadKilledInItsDeliveryIsCompletedNotUndone) {
  const std::string t1 = Ruta(".qvn1_1.tmp"), t2 = Ruta(".qvn1_2.tmp");
  const std::string f1 = Ruta("a.dat"), f2 = Ruta("b.dat");
  WriteFile(t1, "uno");
  WriteFile(t2, "dos");
  WriteFile(Diario(), Linea('T', t1) + Linea('T', t2) + LineaR(t1, f1) + LineaR(t2, f2) + "P\n");
  ASSERT_EQ(rename(t1.c_str(), f1.c_str()), 0);
  struct stat antes;
  ASSERT_EQ(stat(f1.c_str(), &antes), 0);
  EXPECT_EQ(EstadoDiarioDescarga(Diario(), Todas()), EstadoDescarga::kEntregando);

  ASSERT_TRUE(CerrarDescargaInacabada(Diario(), Todas(), 73));
  EXPECT_TRUE(FileExists(f1));
  EXPECT_TRUE(FileExists(t2));
  EXPECT_EQ(EstadoDiarioDescarga(Diario(), Todas()), EstadoDescarga::kFallida);

  ASSERT_TRUE(qvn::srv::CompletarEntrega(Diario(), Todas()));
  struct stat despues;
  ASSERT_EQ(stat(f1.c_str(), &despues), 0);
  EXPECT_EQ(despues.st_ino, antes.st_ino);
  EXPECT_EQ(ReadFile(f1), "uno");
  EXPECT_EQ(ReadFile(f2), "dos");
  EXPECT_FALSE(FileExists(t2));
  EXPECT_EQ(EstadoDiarioDescarga(Diario(), Todas()), EstadoDescarga::kTerminada);
  // Done again, nothing moves; a journal not in its delivery is refused.
  EXPECT_TRUE(qvn::srv::CompletarEntrega(Diario(), Todas()));
  WriteFile(Diario(), Linea('T', t2));
  EXPECT_FALSE(qvn::srv::CompletarEntrega(Diario(), Todas()));
}

// A temporary whose directory the completion may not enter (another
// account's link put in its place) is not taken for delivered: the
// completion fails, the journal stays in its delivery and the file is still
// there to deliver once the link is gone.
TEST_F(DiarioDescargaTest, ACompletionThatCannotSeeItsTemporaryFails) {
  ASSERT_EQ(mkdir(Ruta("d").c_str(), 0750), 0);
  const std::string t = Ruta("d/.qvn1_1.tmp");
  WriteFile(t, "uno");
  WriteFile(Diario(), Linea('T', t) + LineaR(t, Ruta("d/a.dat")) + "P\n");
  ASSERT_EQ(rename(Ruta("d").c_str(), Ruta("d2").c_str()), 0);
  ASSERT_EQ(symlink(Ruta("d2").c_str(), Ruta("d").c_str()), 0);
  ASSERT_EQ(lchown(Ruta("d").c_str(), 65534, 65534), 0);

  EXPECT_FALSE(qvn::srv::CompletarEntrega(Diario(), Todas()));
  EXPECT_EQ(EstadoDiarioDescarga(Diario(), Todas()), EstadoDescarga::kEntregando);
  EXPECT_TRUE(FileExists(Ruta("d2/.qvn1_1.tmp")));

  ASSERT_EQ(unlink(Ruta("d").c_str()), 0);
  ASSERT_EQ(rename(Ruta("d2").c_str(), Ruta("d").c_str()), 0);
  ASSERT_TRUE(qvn::srv::CompletarEntrega(Diario(), Todas()));
  EXPECT_EQ(ReadFile(Ruta("d/a.dat")), "uno");
}

// A journal with a path its destination does not give, or one that is not
// a regular file, is refused by every reader that acts on it, the
// converter's Abrir included: nothing it names is touched, and it stays as
// it is until the server sets it aside with the failure recorded.
TEST_F(DiarioDescargaTest, ARefusedJournalIsNeverActedOnAndIsSetAside) {
  const qvn::srv::AdmiteRuta destino = std::bind_front(Tmp_RutaDeDestino, Ruta(""));
  const std::string fuera = inst_.path("fuera.dat"), propio = Ruta(".qvn1_1.tmp");
  WriteFile(propio, "propio");
  struct Caso {
    const char* que;
    std::string texto;  // "": a FIFO; "->": a link to `fuera`
    const char* motivo;
  };
  const Caso casos[] = {
      {"a path outside", Linea('T', propio) + Linea('T', fuera), "fuera.dat"},
      {"a rename outside", Linea('T', propio) + LineaR(propio, fuera) + "P\n", "fuera.dat"},
      {"an append where the destination does not append", Linea('A', Ruta("a.dat"), 0), "no anade"},
      {"a FIFO", "", "no es un fichero regular: FIFO"},
      {"a link", "->", "no es un fichero regular: enlace simbolico"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    for (const std::string& f : {Diario(), Diario() + ".rechazado"}) unlink(f.c_str());
    WriteFile(fuera, "ajeno");
    WriteFile(propio, "propio");
    WriteFile(Ruta("a.dat"), "entregado");
    if (c.texto.empty()) {
      ASSERT_EQ(mkfifo(Diario().c_str(), 0640), 0);
    } else if (c.texto == "->") {
      ASSERT_EQ(symlink(fuera.c_str(), Diario().c_str()), 0);
    } else {
      WriteFile(Diario(), c.texto);
    }
    std::string motivo;
    EXPECT_EQ(EstadoDiarioDescarga(Diario(), destino, nullptr, nullptr, &motivo), EstadoDescarga::kRechazado);
    EXPECT_NE(motivo.find(c.motivo), std::string::npos) << motivo;
    EXPECT_FALSE(CerrarDescargaInacabada(Diario(), destino, 73));
    EXPECT_FALSE(qvn::srv::CompletarEntrega(Diario(), destino));
    qvn::srv::DiarioDescarga d;
    bool terminada = true;
    EXPECT_FALSE(d.Abrir(Diario(), destino, &terminada, 0));
    EXPECT_FALSE(terminada);
    EXPECT_EQ(d.Motivo(), motivo);
    EXPECT_EQ(ReadFile(fuera), "ajeno");
    EXPECT_EQ(ReadFile(propio), "propio");
    EXPECT_EQ(ReadFile(Ruta("a.dat")), "entregado");
    if (!c.texto.empty() && c.texto != "->") {
      EXPECT_EQ(ReadFile(Diario()), c.texto);
    }

    ASSERT_TRUE(qvn::srv::ApartarDiarioRechazado(Diario(), qvn::srv::kResultadoDiarioRechazado));
    struct stat st;
    ASSERT_EQ(lstat((Diario() + ".rechazado").c_str(), &st), 0);
    EXPECT_EQ(ReadFile(Diario()), "E 71\n");
    int codigo = 0;
    EXPECT_EQ(EstadoDiarioDescarga(Diario(), destino, &codigo), EstadoDescarga::kFallida);
    EXPECT_EQ(codigo, 71);
    EXPECT_EQ(ReadFile(fuera), "ajeno");
    EXPECT_EQ(ReadFile(propio), "propio");
  }
  // The same journal of the destination's own paths is acted on.
  WriteFile(Diario(), Linea('T', propio));
  ASSERT_TRUE(CerrarDescargaInacabada(Diario(), destino, 0));
  EXPECT_FALSE(FileExists(propio));
}

}  // namespace
