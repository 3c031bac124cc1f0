// PDU code table: recognition and writing.
#include "protocol/soporte/pdu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "common/testkit/testkit.h"
#include "protocol/soporte/tests/caja.h"

namespace qvn::test {
namespace {

// Checks that the three code bytes at the head of a unit and its table index turn into each other,
// and that a unit is dumped readably. Nombre puts raw bytes in a unit, lets NombrePDU judge them
// and returns the index found. It starts pdu at 99, so a result of PDU_NINGUNO was really written,
// and it checks that recognition leaves the length alone.
int Nombre(const std::string& bytes, int32_t longitud = 3) {
  Caja c;
  std::memcpy(c.datos, bytes.data(), bytes.size());
  c.longitud = longitud;
  c.pdu = 99;
  NombrePDU(c.u());
  EXPECT_EQ(c.longitud, longitud);
  return c.pdu;
}

TEST(Pdu, NombrePduTable) {
  EXPECT_EQ(Nombre(Unhex("e2c1d7")), PDU_SAP);
  EXPECT_EQ(Nombre(Unhex("e2c1d9")), PDU_SAR);
  EXPECT_EQ(Nombre(Unhex("e2c1c2")), PDU_SAB);
  // The connection codes are known in EBCDIC only, while SFP is known in both alphabets.
  EXPECT_EQ(Nombre("SAP"), PDU_NINGUNO);
  EXPECT_EQ(Nombre("SFP"), PDU_SFP);
  EXPECT_EQ(Nombre(Unhex("e2c6d7")), PDU_SFP);
  EXPECT_EQ(Nombre("SRC", 40), PDU_SRC);
  EXPECT_EQ(Nombre("XYZ"), PDU_NINGUNO);
  // Fewer than three bytes, or a negative length, give no code even when the letters are there.
  EXPECT_EQ(Nombre("SFP", 2), PDU_NINGUNO);
  EXPECT_EQ(Nombre("SFP", -5), PDU_NINGUNO);
}

TEST(Pdu, ClaveToDataBothTables) {
  for (int ebcdic = 0; ebcdic <= 1; ++ebcdic)
    for (int i = 0; i < kNumPdus; ++i) {
      Caja c;
      std::memcpy(c.datos, "---", 3);
      c.longitud = 10;
      c.pdu = i;
      ClaveToData(c.u(), ebcdic);
      EXPECT_EQ(c.longitud, 13);
      // Every written code is recognised as its own index.
      c.pdu = 99;
      NombrePDU(c.u());
      EXPECT_EQ(c.pdu, i) << LetrasPdu(i) << ebcdic;
    }
  Caja c;
  c.pdu = PDU_SAR;
  ClaveToData(c.u(), 0);
  // SAR is written in EBCDIC even with the ASCII table asked for; SFP follows the argument.
  EXPECT_EQ(Hex(c.datos, 3), "e2c1d9");
  c.pdu = PDU_SFP;
  ClaveToData(c.u(), 1);
  EXPECT_EQ(Hex(c.datos, 3), "e2c6d7");
  ClaveToData(c.u(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.datos), 3), "SFP");
  std::memcpy(c.datos, "---", 3);
  c.longitud = 0;
  c.pdu = PDU_NINGUNO;
  ClaveToData(c.u(), 1);
  // With no code to write the three bytes stay as they were, yet the length still grows by 3.
  EXPECT_EQ(c.longitud, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.datos), 3), "---");
}

TEST(Pdu, DumpSduLines) {
  Installation inst;
  Caja c;
  for (int i = 0; i < 40; ++i) c.datos[i] = static_cast<unsigned char>(i < 3 ? "SFP"[i] : i);
  c.longitud = 40;
  // Text still buffered has to leave before descriptor 1 is moved, or it would land in the file
  // compared below.
  std::fflush(stdout);
  const int guardado = dup(1);
  FILE* f = std::fopen(inst.path("out").c_str(), "w");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 1);
  StderrCapture err(inst.path("err"));
  DumpSDU(c.u());
  // The dump has to be flushed while descriptor 1 still points at the file.
  std::fflush(stdout);
  dup2(guardado, 1);
  close(guardado);
  std::fclose(f);
  EXPECT_NE(err.Stop().find("[INFO]: SDU(ln=40 534650)"), std::string::npos);
  EXPECT_EQ(ReadFile(inst.path("out")),
            " S F P0304050607    08090A0B0C0D0E0F    1011121314151617    18191A1B1C1D1E1F\n"
            "2021222324252627\n");
}

}  // namespace
}  // namespace qvn::test
