// The exchange-file layout that crosses to peers: golden records and the
// strict reader.
#include "platform/claves/intercambio.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A 1024-bit modulus: "C" followed by 255 hexadecimal digits.
std::string Modulo() {
  std::string m = "C";
  for (int i = 1; i < 256; ++i) m += "0123456789ABCDEF"[i % 16];
  return m;
}

std::string Reg(const std::string& linea) {
  std::string r = linea;
  r.resize(822, ' ');
  return r + "\n";
}

IntercambioGC Clave() {
  IntercambioGC f;
  f.tipo = 0;
  f.emisor = "000000001";
  f.receptor = "000000002";
  f.letra = 'X';
  f.version = 7;
  f.fecha = "20261214213000";
  f.bits = 1024;
  f.modulo = Modulo();
  f.exponente = "010001";
  return f;
}

TEST(Intercambio, GoldenKeyFileAndConfirmation) {
  std::string bytes;
  ASSERT_TRUE(GCEscribeIntercambio(Clave(), &bytes));
  const std::string esperado = Reg("QVNGC CLAVES 1") + Reg("EMISOR 000000001") + Reg("RECEPTOR 000000002") +
                               Reg("SUBSISTEMA X") + Reg("VERSION 07") + Reg("FECHA 20261214213000") +
                               Reg("BITS 1024") + Reg("MODULO " + Modulo()) + Reg("EXPONENTE 010001") + Reg("FIN");
  EXPECT_EQ(bytes, esperado);
  EXPECT_EQ(bytes.size(), 10u * 823u);

  // Signed: FIRMANTE is covered by the signature, FIRMA lines of 512 digits.
  IntercambioGC s = Clave();
  s.firmante = 'Y';
  s.version_firmante = 3;
  s.firma = std::string(600, 'a');
  std::string firmado;
  ASSERT_TRUE(GCBytesFirmados(s, &firmado));
  EXPECT_EQ(firmado, esperado.substr(0, 9 * 823) + Reg("FIRMANTE Y 03"));
  ASSERT_TRUE(GCEscribeIntercambio(s, &bytes));
  EXPECT_EQ(bytes, firmado + Reg("FIRMA " + std::string(512, 'A')) + Reg("FIRMA " + std::string(88, 'A')) + Reg("FIN"));
  IntercambioGC leido;
  std::string cubierto, why;
  ASSERT_TRUE(GCLeeIntercambio(bytes, &leido, &cubierto, &why)) << why;
  EXPECT_EQ(cubierto, firmado);
  EXPECT_EQ(leido.firmante, 'Y');
  EXPECT_EQ(leido.version_firmante, 3);
  EXPECT_EQ(leido.firma, std::string(600, 'A'));

  IntercambioGC c;
  c.tipo = 1;
  c.emisor = "000000002";
  c.receptor = "000000001";
  c.letra = 'X';
  c.version = 7;
  c.fecha = "20261214213000";
  ASSERT_TRUE(GCEscribeIntercambio(c, &bytes));
  EXPECT_EQ(bytes, Reg("QVNGC CONFIRMACION 1") + Reg("EMISOR 000000002") + Reg("RECEPTOR 000000001") +
                       Reg("SUBSISTEMA X") + Reg("VERSION 07") + Reg("FECHA 20261214213000") + Reg("FIN"));
}

TEST(Intercambio, RoundTripOf4096BitKey) {
  IntercambioGC f = Clave();
  f.bits = 4096;
  f.modulo = "8" + std::string(1023, 'F');
  std::string bytes, why;
  ASSERT_TRUE(GCEscribeIntercambio(f, &bytes));
  IntercambioGC l;
  ASSERT_TRUE(GCLeeIntercambio(bytes, &l, nullptr, &why)) << why;
  EXPECT_EQ(l.modulo, f.modulo);
  EXPECT_EQ(l.bits, 4096);
  EXPECT_EQ(l.emisor, "000000001");
  EXPECT_EQ(l.version, 7);
}

TEST(Intercambio, ReaderRefusesAnyDeviation) {
  std::string bueno;
  ASSERT_TRUE(GCEscribeIntercambio(Clave(), &bueno));
  auto cambia = [&](int registro, const std::string& linea) {
    std::string b = bueno;
    b.replace(static_cast<size_t>(registro) * 823, 823, Reg(linea));
    return b;
  };
  struct Caso {
    const char* nombre;
    std::string bytes;
  } casos[] = {
      {"vacio", ""},
      {"corto", bueno.substr(0, bueno.size() - 1)},
      {"sin fin de linea", bueno.substr(0, 822) + " " + bueno.substr(823)},
      {"cabecera", cambia(0, "QVNGC CLAVES 2")},
      {"codigo corto", cambia(1, "EMISOR 00000001")},
      {"codigo con barra", cambia(2, "RECEPTOR 00000/002")},
      {"letra", cambia(3, "SUBSISTEMA XY")},
      {"version 00", cambia(4, "VERSION 00")},
      {"fecha", cambia(5, "FECHA 2026121421300A")},
      {"bits fuera", cambia(6, "BITS 8192")},
      {"bits distintos del modulo", cambia(6, "BITS 2048")},
      {"modulo no hex", cambia(7, "MODULO " + Modulo().substr(0, 255) + "G")},
      {"exponente vacio", cambia(8, "EXPONENTE ")},
      {"sin FIN", cambia(9, "FINAL")},
      {"caracter de control", cambia(9, std::string("FIN\x01"))},
      {"registro de mas", bueno + Reg("FIN")},
      {"demasiados registros", std::string(17 * 823, ' ')},
      {"firmante sin firma", cambia(9, "FIRMANTE Y 03") + Reg("FIN")},
  };
  for (const Caso& c : casos) {
    IntercambioGC f;
    std::string why;
    EXPECT_FALSE(GCLeeIntercambio(c.bytes, &f, nullptr, &why)) << c.nombre;
    EXPECT_FALSE(why.empty()) << c.nombre;
  }
  // The writer refuses what it could not write in the format.
  IntercambioGC f = Clave();
  f.emisor = "00000000/";
  std::string b;
  EXPECT_FALSE(GCEscribeIntercambio(f, &b));
  f = Clave();
  f.modulo += "00";
  EXPECT_FALSE(GCEscribeIntercambio(f, &b));  // BITS no longer matches
}

}  // namespace
