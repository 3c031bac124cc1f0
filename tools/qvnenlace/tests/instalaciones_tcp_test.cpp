// Two real installations over TCP: per side the engine, the channel and a
// server, the channels joined through the relay. An emission from A to B
// with both servers played by qvnq (what each server receives, the buffers
// left behind, the confirmation both ways, the end reports read as a menu),
// and the whole road with the real servers and converters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::pareja::Control;
using qvn::pareja::Mensajes;
using qvn::pareja::Recibido;
using qvn::test::Hex;

constexpr int kLongitud = 4096;  // LONGITUD TAMPON of the played emission
constexpr int kRegistros = 25;   // records: blocks of 10, 10 and 5

std::vector<int> Tipos(const std::vector<Recibido>& m) {
  std::vector<int> t;
  for (const Recibido& r : m) t.push_back(r.tipo);
  return t;
}

class InstalacionesTcp : public qvn::pareja::Instalaciones {};

TEST_F(InstalacionesTcp, EmisionDeAaBConConfirmacionRemota) {
  const std::string datos = EmisionJugada("000001", kRegistros, kLongitud);
  ArrancarRele();
  for (char lado : {'A', 'B'}) {
    ArrancarMotor(lado);
    ArrancarCanal(lado);
  }
  auto menu_a = Menu('A');
  auto menu_b = Menu('B');
  ServidoresEmision("000001", "RTID77");
  ASSERT_TRUE(Servidor('A').Espera("name=ACK", qvn::test::kEsperaMs, 2)) << Diagnostico();

  const auto ma = Mensajes(Servidor('A'));
  EXPECT_EQ(Tipos(ma), (std::vector<int>{26, 35, 35})) << Servidor('A').Salida();
  for (const Recibido& r : ma) {
    EXPECT_EQ(r.m.sesion, "S000001");
    EXPECT_EQ(r.m.presentacion, "000001");
  }
  ASSERT_EQ(ma.size(), 3u);
  EXPECT_EQ(ma[0].m.codigo1, 0);  // A3P
  EXPECT_EQ(ma[1].m.codigo1, 1);  // B's codes, in order
  EXPECT_EQ(ma[2].m.codigo1, 0);
  // B's server: the reception offered (no request of B's came first), its
  // end once, and both confirmation requests.
  const auto mb = Mensajes(Servidor('B'));
  EXPECT_EQ(Tipos(mb), (std::vector<int>{25, 27, 34, 34})) << Servidor('B').Salida();
  for (const Recibido& r : mb) {
    EXPECT_EQ(r.m.sesion, "S000001");
    EXPECT_EQ(r.m.presentacion, "000001");
  }
  const std::string eoi_b = Eoi('B');
  const size_t a2p = eoi_b.find(" 117 A2P enviado"), a2r = eoi_b.find(" 89 A2R aceptado");
  EXPECT_TRUE(a2p != std::string::npos && a2r != std::string::npos && a2p < a2r) << eoi_b;

  // B's buffer is A's, complete and confirmed, under B's identifier.
  const Control_tampon r = Control(RutaTampon('B', "000001", 'R'));
  EXPECT_EQ(r.completo, 'S');
  EXPECT_EQ(r.cargado, 'C');
  EXPECT_EQ(r.total, kRegistros);
  EXPECT_EQ(r.confirmados, kRegistros);
  EXPECT_EQ(r.longitud, kLongitud);
  EXPECT_STREQ(r.IDTransmision, "RTID77");
  EXPECT_TRUE(qvn::pareja::Registros(RutaTampon('B', "000001", 'R'), kRegistros, kLongitud) == datos);
  const Control_tampon e = Control(RutaTampon('A', "000001", 'E'));
  EXPECT_EQ(e.completo, 'S');
  EXPECT_EQ(e.confirmados, kRegistros);

  // The confirmation both ways, as the operators' menus read it.
  EXPECT_TRUE(EsperaEoi('A', " 195 ", 2)) << Eoi('A');
  EXPECT_TRUE(EsperaEoi('B', " 194 ", 2)) << Eoi('B');
  EXPECT_TRUE(menu_a->Espera(Hex("Peticion de confirmacion enviada al remoto"), qvn::test::kEsperaMs, 2))
      << menu_a->Salida();
  EXPECT_TRUE(menu_b->Espera(Hex("Confirmacion enviada al remoto"), qvn::test::kEsperaMs, 2)) << menu_b->Salida();
}

// The whole road: the real servers, the load and unload converters, a
// session with CRC, compression 'V' and "40" ciphering; A's "Send" ends
// once B has unloaded and confirmed.
TEST_F(InstalacionesTcp, CaminoCompletoConLosServidoresYLosConversores) {
  Claves();
  Sesion("000001", {"-k", "-z", "V", "-i", "-c", "40", "-a", "AES", "-p", "CLAVEA", "-s", "CLAVEB"},
         {"-k", "-z", "V", "-i", "-c", "40", "-a", "AES", "-p", "CLAVEB", "-s", "CLAVEA"});
  PresentacionDe("000001", "000001", {"-v", "52", "-k"}, {"-v", "52", "-k"});
  std::string contenido;
  for (int i = 0; i < 3000; ++i) {
    contenido += "Pago " + std::to_string(i) + " cuenta ES" + std::to_string(1000000007LL * i) + " importe " +
                 std::to_string(i * 37 % 10000) + ",00 EUR\n";
  }
  Fichero("000001", "pagos.txt", contenido);
  ArrancarRele();
  for (char lado : {'A', 'B'}) Arrancar(lado);
  const auto carga = Zop('A', "LoadE", "000001");
  ASSERT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
  const auto envio = Zop('A', "Send", "000001");
  ASSERT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
  EXPECT_NE(envio.out.find("TRANSMITIDA"), std::string::npos) << envio.out;
  const std::string recibido = Recibidos() + "/pagos.txt";
  ASSERT_TRUE(qvn::test::FileExists(recibido)) << Diagnostico();
  EXPECT_TRUE(qvn::test::ReadFile(recibido) == contenido) << "the received file differs from the one sent";
  EXPECT_NE(Eoi('B').find(" 194 "), std::string::npos) << Eoi('B');
  // Nothing of the text crossed in clear.
  EXPECT_EQ(qvn::test::ReadFile(inst_.path("rele.diario")).find(Hex("importe")), std::string::npos);
}

// A file name holding C1 bytes (0x9b opens a terminal sequence as ESC [
// does, 0x9d a terminal command, 0x9c ends it), first loaded while the file
// is missing, then loaded, sent and received: the converters' lines that
// carry it (the load's reason, the unload's list of files) reach the
// installations' logs and the servers' output with those bytes blanked, as
// the servers' own lines do.
TEST_F(InstalacionesTcp, C1BytesOfAFileNameNeverReachTheLogsRaw) {
  Sesion("000001");
  PresentacionDe("000001", "000001", {"-v", "52"}, {"-v", "52"});
  const std::string nombre = "ini\x9b" "31mA\x9d" "0;T\x9c" "fin.txt";
  const std::string visto = "ini 31mA 0;T fin.txt";
  Fichero("000001", nombre, "linea uno\nlinea dos\n");
  const std::string ruta = inst_.path("entrada/" + nombre);
  ASSERT_EQ(std::rename(ruta.c_str(), (ruta + ".aparte").c_str()), 0);
  ArrancarRele();
  for (char lado : {'A', 'B'}) Arrancar(lado);
  const auto ausente = Zop('A', "LoadE", "000001");
  EXPECT_EQ(ausente.exit_code, 90) << ausente.out << Diagnostico();
  EXPECT_NE(ausente.out.find("Motivo = ningun fichero responde a " + inst_.path("entrada/" + visto)), std::string::npos)
      << ausente.out;
  ASSERT_EQ(std::rename((ruta + ".aparte").c_str(), ruta.c_str()), 0);
  ASSERT_EQ(Zop('A', "LoadE", "000001").exit_code, 0) << Diagnostico();
  const auto envio = Zop('A', "Send", "000001");
  ASSERT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
  // B's reception ends after A's "Send" (no confirmation asked).
  const std::string g_b = Dir('B') + "/log/log_g.txt";
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    return qvn::test::ReadFile(g_b).find("[FIN PRESENTACION][000001][RECEPCION]: RESULTADO [0]") != std::string::npos;
  })) << Diagnostico();
  EXPECT_TRUE(qvn::test::FileExists(Recibidos() + "/" + nombre));
  // The lines are there, blanked: A's reason, B's list of files.
  const std::string log_a = qvn::test::ReadFile(Dir('A') + "/log/log_g.txt");
  const std::string log_b = qvn::test::ReadFile(g_b);
  EXPECT_NE(log_a.find("MOTIVO: ningun fichero responde a " + inst_.path("entrada/" + visto)), std::string::npos)
      << log_a;
  EXPECT_NE(log_b.find("/" + visto + " \n"), std::string::npos) << log_b;
  for (const std::string& texto : {log_a, log_b, Servidor('A').Salida(), Servidor('B').Salida()}) {
    for (std::size_t i = 0; i < texto.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(texto[i]);
      if (c >= 0x80 && c < 0xa0) {
        ADD_FAILURE() << "byte " << static_cast<int>(c) << " at " << i << "\n" << texto;
        break;
      }
    }
  }
}

}  // namespace
