// Two real installations over TCP: per side the engine, the channel and a
// server, the channels joined through the relay. An emission from A to B
// with both servers played by qvnq (what each server receives, the buffers
// left behind, the confirmation both ways, the end reports read as a menu),
// and the whole road with the real servers and converters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A received start record altered in B's buffer (the length of its key
// check), unloaded again with "UnloadR": the real unload converter refuses
// the file, and the reason names it and what was wrong in B's log and at
// the requester, as it did for the first unload, refused for want of its
// destination directory.
TEST_F(InstalacionesTcp, RefusedReceivedFileNamesItsCauseAtUnloadR) {
  // Keys of 14 characters, as cipher version 30 takes them.
  const std::string clave_a = "CLAVEA00000001", clave_b = "CLAVEB00000002";
  Alta('A', {"clave", clave_a, inst_.path("a.pub"), "-b", "1024"});
  Alta('B', {"clave", clave_b, inst_.path("b.pub"), "-b", "1024"});
  Alta('A', {"importa", clave_b, inst_.path("b.pub")});
  Alta('B', {"importa", clave_a, inst_.path("a.pub")});
  Sesion("000001");
  // The file ciphered by the presentation: its start record carries the
  // exchanged key and its check.
  PresentacionDe("000001", "000001", {"-v", "52", "-c", "30", "-a", "TD3", "-p", clave_a, "-s", clave_b},
                 {"-v", "52", "-c", "30", "-a", "TD3", "-p", clave_b, "-s", clave_a});
  Fichero("000001", "datos.txt", "linea uno\nlinea dos\n");
  std::filesystem::remove_all(Recibidos());
  ArrancarRele();
  for (char lado : {'A', 'B'}) Arrancar(lado);
  ASSERT_EQ(Zop('A', "LoadE", "000001").exit_code, 0) << Diagnostico();
  ASSERT_EQ(Zop('A', "Send", "000001").exit_code, 0) << Diagnostico();
  const std::string g_b = Dir('B') + "/log/log_g.txt";
  const std::string primero = "Motivo: fichero " + Recibidos() + "/";
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return qvn::test::ReadFile(g_b).find(primero) != std::string::npos; }))
      << Diagnostico();

  // The start record's body: in buffer record 2, after its 18-byte key; its
  // variables after 27 fixed bytes: the name, then the key check.
  const std::string tampon = RutaTampon('B', "000001", 'R');
  const int L = Control(tampon).longitud;
  const long cuerpo = 132 + L + 12 + 18;
  std::fstream f(tampon, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good());
  auto byte = [&](long off) {
    char c = 0;
    f.seekg(off);
    f.read(&c, 1);
    return static_cast<unsigned char>(c);
  };
  const long nombre = cuerpo + 27;
  ASSERT_EQ(byte(nombre), 1);
  const long verificacion = nombre + 3 + ((byte(nombre + 1) << 8) | byte(nombre + 2));
  ASSERT_EQ(byte(verificacion), 3);
  const char alterado = static_cast<char>(byte(verificacion + 2) ^ 0x40);
  f.seekp(verificacion + 2);
  f.write(&alterado, 1);
  f.close();
  ::mkdir(Recibidos().c_str(), 0775);

  const auto r = Zop('B', "UnloadR", "000001");
  EXPECT_EQ(r.exit_code, 66) << r.out << Diagnostico();
  const std::string motivo = "fichero datos.txt (numero 1) rechazado: registro INICIO no valido: variable "
                             "VERIFICACION de ";
  const size_t en = r.out.find("Motivo = " + motivo);
  ASSERT_NE(en, std::string::npos) << r.out;
  const std::string linea = r.out.substr(en, r.out.find('\n', en) - en);
  EXPECT_NE(r.out.find(linea + "\nEstado = TRANSMITIDA("), std::string::npos) << r.out;
  const std::string cola = ": el tampon recibido no coincide con lo que anuncia el emisor, o este lo formo mal";
  EXPECT_EQ(linea.rfind(cola), linea.size() - cola.size()) << linea;
  EXPECT_NE(qvn::test::ReadFile(g_b).find("Motivo: " + linea.substr(9)), std::string::npos);
  EXPECT_FALSE(qvn::test::FileExists(Recibidos() + "/datos.txt"));
}

// A file name holding C1 bytes (0x9b opens a terminal sequence as ESC [
// does, 0x9d a terminal command, 0x9c ends it), taken by a pattern (no
// door stores such a byte in a profile), first loaded while the file is
// missing, then loaded, sent and received: the converters' lines that
// carry it (the load's list and reason, the unload's list of files) reach
// the installations' logs and the servers' output with those bytes
// blanked, as the servers' own lines do.
TEST_F(InstalacionesTcp, C1BytesOfAFileNameNeverReachTheLogsRaw) {
  Sesion("000001");
  PresentacionDe("000001", "000001", {"-v", "52"}, {"-v", "52"});
  const std::string nombre = "ini\x9b" "31mA\x9d" "0;T\x9c" "fin.txt";
  const std::string visto = "ini 31mA 0;T fin.txt";
  const std::string patron = inst_.path("entrada/ini*fin.txt");
  const std::string ruta = inst_.path("entrada/" + nombre);
  qvn::test::WriteFile(ruta + ".aparte", "linea uno\nlinea dos\n");
  Alta('A', {"fichero", "000001", patron});
  ArrancarRele();
  for (char lado : {'A', 'B'}) Arrancar(lado);
  const auto ausente = Zop('A', "LoadE", "000001");
  EXPECT_EQ(ausente.exit_code, 90) << ausente.out << Diagnostico();
  EXPECT_NE(ausente.out.find("Motivo = ningun fichero responde a " + patron), std::string::npos) << ausente.out;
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
  // The lines are there, blanked: A's reason and list, B's list of files.
  const std::string log_a = qvn::test::ReadFile(Dir('A') + "/log/log_g.txt");
  const std::string log_b = qvn::test::ReadFile(g_b);
  EXPECT_NE(log_a.find("MOTIVO: ningun fichero responde a " + patron), std::string::npos) << log_a;
  EXPECT_NE(log_a.find("/" + visto), std::string::npos) << log_a;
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

// A load whose reason passes what the server keeps (five long entries that
// match no file): the requester, the server's "Motivo:" line and the
// operator log's entry, as logview shows it, carry the same reason cut to
// the limit, ending with how many characters were left out.
TEST_F(InstalacionesTcp, ReasonPastTheLimitEndsSayingWhatWasLeftOut) {
  Sesion("000001");
  PresentacionDe("000001", "000001", {"-v", "52"}, {"-v", "52"});
  std::string dir = inst_.path("entrada/");
  dir += std::string(200 - std::min<size_t>(dir.size(), 150), 'd');
  for (int i = 1; i <= 5; ++i) {
    std::string fichero = dir + "/falta" + std::to_string(i) + "_";
    fichero += std::string(250 - fichero.size(), 'f');
    Alta('A', {"fichero", "000001", fichero});
  }
  Arrancar('A');
  const auto r = Zop('A', "LoadE", "000001");
  EXPECT_EQ(r.exit_code, 90) << r.out << Diagnostico();
  const size_t en = r.out.find("Motivo = ningun fichero responde a " + dir + "/falta1_");
  ASSERT_NE(en, std::string::npos) << r.out;
  const std::string motivo = r.out.substr(en + 9, r.out.find('\n', en) - en - 9);
  const std::string marca = " caracteres mas no mostrados)";
  ASSERT_GT(motivo.size(), 2000u) << motivo;
  EXPECT_LE(motivo.size(), 2048u);
  EXPECT_EQ(motivo.rfind(marca), motivo.size() - marca.size()) << motivo;
  EXPECT_NE(motivo.find("/falta3_"), std::string::npos) << motivo;
  EXPECT_EQ(motivo.find("/falta5_"), std::string::npos) << motivo;
  EXPECT_NE(qvn::test::ReadFile(Dir('A') + "/log/log_g.txt").find("Motivo: " + motivo + "\n"), std::string::npos);
  const auto vista = En('A', {"logview", "-G", "-s", "000001"});
  EXPECT_EQ(vista.exit_code, 0) << vista.err;
  EXPECT_NE(vista.out.find(" E Error en la carga: CFG_NO_FILES: " + motivo + "\n"), std::string::npos) << vista.out;
}

}  // namespace
