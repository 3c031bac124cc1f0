// Helpers of the protocol system: call user data, profile access through
// the context, address rotation and storage, network failure codes.
#include "protocol/soporte/ayudas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/testkit/testkit.h"

namespace qvn::test {
namespace {

// Base profile for the tests, zeroed first so that every address slot starts empty. Its buffer of
// 4050 is large enough for the update to version 52, which ActualizarVersion tests against 4000.
Perfil_sesion Sesion(const char* nombre, int version = 41) {
  Perfil_sesion p{};
  std::strcpy(p.sesion, nombre);
  std::strcpy(p.codigo_local, "A1234567B");
  std::strcpy(p.codigo_remoto, "C7654321D");
  std::strcpy(p.aplic, "APLIC1");
  p.prefijo = '3';
  p.num_version = version;
  p.longitud_tampon = 4050;
  p.tipo_red = 4;
  p.red.tipo = 1;
  return p;
}

// The context points at the object's own members, so a Sistema must not be copied or moved: the
// copy would still use the stores of the first one.
struct Sistema {
  PerfilesMemoria perfiles;
  RegistroMemoria registro{3};
  Contexto ctx;
  Sistema() {
    ctx.perfiles = &perfiles;
    ctx.registro = &registro;
  }
  bool Linea(const std::string& texto) const {
    // Matches part of a line, so the expected text need not include what the log puts around it.
    for (const auto& l : registro.lineas)
      if (l.find(texto) != std::string::npos) return true;
    return false;
  }
};

red::RegistroConexion Conexion(int32_t flags) {
  red::RegistroConexion c{};
  c.red = flags;
  return c;
}

// Formats and reads back the call user data of versions 41 and 40, then checks the refusals for
// another network. The buffer is reused, so each CUD_Scan reads the data of the latest CUD_Format.
TEST(Ayudas, CallUserDataOfBothVersions) {
  T_CUD cud;
  const Perfil_sesion v41 = Sesion("S41", 41);
  CUD_Format(&v41, 4, &cud);
  ASSERT_EQ(cud.longitud, kLongCudLargo);
  // Remote code first, then local. Each is its first letter in ASCII, the seven digits padded to
  // eight, and its last letter: C7654321D gives 43 07 65 43 21 44.
  EXPECT_EQ(Hex(cud.datos, cud.longitud), "13a4" "430765432144" "410123456742" + Hex(std::string("APLIC1")));
  const Perfil_sesion v40 = Sesion("S40", 40);
  CUD_Format(&v40, 4, &cud);
  ASSERT_EQ(cud.longitud, kLongCudCorto);
  // The short form carries the local code only, with prefix 3 in the place of the padding digit:
  // 41 31 23 45 67 42.
  EXPECT_EQ(Hex(cud.datos, cud.longitud), "c0a3" "413123456742" + Hex(std::string("APLIC1")) + "0a");

  // The called side reads both.
  const red::RegistroConexion tcp = Conexion(red::kRedTcp | red::kRedProxy);
  T_Id_Transporte id;
  ASSERT_EQ(CUD_Scan(&cud, &tcp, &id), 1);
  EXPECT_EQ(id.tipo, 's');
  EXPECT_EQ(id.prefijo, '3');
  EXPECT_STREQ(id.codigo_b, "A1234567B");
  char texto[64];
  TID_Sprint(texto, &id);
  EXPECT_STREQ(texto, "33-A1234567B-APLIC1");
  CUD_Format(&v41, 4, &cud);
  ASSERT_EQ(CUD_Scan(&cud, &tcp, &id), 1);
  EXPECT_EQ(id.tipo, 'l');
  TID_Sprint(texto, &id);
  EXPECT_STREQ(texto, "C7654321D-A1234567B-APLIC1");
  // An identifier of neither type must give an empty text, replacing what the buffer held from the
  // previous call.
  id.tipo = 'x';
  TID_Sprint(texto, &id);
  EXPECT_STREQ(texto, "");

  Installation inst;
  StderrCapture err(inst.path("err"));
  CUD_Format(&v41, 2, &cud);
  EXPECT_EQ(cud.longitud, 0);
  const red::RegistroConexion otra = Conexion(2);
  // Formatted again because the refused call left a length of 0; this way the refusal below comes
  // from the connection's flags alone.
  CUD_Format(&v41, 4, &cud);
  EXPECT_EQ(CUD_Scan(&cud, &otra, &id), 0);
  const std::string texto_err = err.Stop();
  EXPECT_NE(texto_err.find("[CUD_Format][Red 2]: Conexion saliente no admitida"), std::string::npos);
  EXPECT_NE(texto_err.find("[CUD_Scan][Red 2]: Conexion entrante no esperada"), std::string::npos);
}

// Runs CUD_Scan over lengths and second bytes that it must refuse, checking which refusals also
// dump the data in hexadecimal: lengths 14 and 65 do, while 16, 19, 20 and 64 are refused without
// the dump.
TEST(Ayudas, CallUserDataRefused) {
  const red::RegistroConexion tcp = Conexion(red::kRedTcp);
  Installation inst;
  struct Caso {
    int longitud;
    uint8_t segundo;
    int resultado;
    bool hex;
  };
  for (const Caso& k : {Caso{14, 0xA3, 0, true}, Caso{65, 0xA4, 0, true}, Caso{16, 0xA3, 0, false},
                        Caso{19, 0xA4, 0, false}, Caso{20, 0x00, 0, false}, Caso{64, 0xA4, 0, false}}) {
    T_CUD cud{};
    cud.longitud = static_cast<uint8_t>(k.longitud);
    for (int i = 0; i < k.longitud; ++i) cud.datos[i] = static_cast<uint8_t>(i);
    cud.datos[1] = k.segundo;
    T_Id_Transporte id;
    // Filled with a non-zero pattern so that a 0 in codigo_a[0] shows that CUD_Scan cleared it in
    // the dumped cases.
    std::memset(&id, 0x55, sizeof id);
    StderrCapture err(inst.path("err"));
    EXPECT_EQ(CUD_Scan(&cud, &tcp, &id), k.resultado) << k.longitud;
    const std::string texto = err.Stop();
    std::string hex;
    for (int i = 0; i < k.longitud; ++i) {
      char b[3];
      // Builds the dump expected on the error output: two upper-case digits a byte, without
      // separators.
      std::snprintf(b, sizeof b, "%02X", cud.datos[i]);
      hex += b;
    }
    EXPECT_EQ(texto.find("[CUD_Scan]: Longitud invalida (" + std::to_string(k.longitud) + ")\n" + hex + "\n") !=
                  std::string::npos,
              k.hex)
        << texto;
    EXPECT_EQ(id.codigo_a[0], k.hex ? 0 : id.codigo_a[0]);
  }
}

TEST(Ayudas, ShortIdentifierLookedUpAgainAsLong) {
  Sistema s;
  Perfil_sesion p = Sesion("S1");
  // Differs from the identifier's prefix 3, so the short lookup misses and only the second one, as
  // a long identifier, finds the session. That accounts for the two reads and the final type 'l'.
  p.prefijo = '7';
  s.perfiles.PonerSesion(p);
  T_Id_Transporte id{};
  id.tipo = 's';
  id.red = 4;
  std::strcpy(id.codigo_b, "C7654321D");
  std::strcpy(id.aplic, "APLIC1");
  id.prefijo = '3';
  Perfil_sesion leido;
  EXPECT_EQ(LeerSesion(s.ctx, nullptr, &id, &leido), 1);
  EXPECT_EQ(s.perfiles.lecturas_sesion, 2);
  EXPECT_EQ(id.tipo, 'l');
  EXPECT_STREQ(leido.sesion, "S1");
  // One of no session stays as it came, for the line that tells it.
  T_Id_Transporte ninguna = id;
  // The copy was taken after the first lookup had changed the type, so it is set back to 's'; a
  // failed search must leave it that way.
  ninguna.tipo = 's';
  std::strcpy(ninguna.aplic, "APLIC9");
  EXPECT_EQ(LeerSesion(s.ctx, nullptr, &ninguna, &leido), 0);
  EXPECT_EQ(ninguna.tipo, 's');
  EXPECT_EQ(LeerSesion(s.ctx, "S1", nullptr, &leido), 1);
  EXPECT_EQ(LeerSesion(s.ctx, "NADA", nullptr, &leido), 0);
  leido.longitud_tampon = 999;
  EXPECT_EQ(ModificarSesion(s.ctx, &leido), 1);
  EXPECT_EQ(s.perfiles.Sesion("S1")->longitud_tampon, 999);
}

TEST(Ayudas, ActualizarVersion) {
  Sistema s;
  Perfil_sesion p = Sesion("S1", 41);
  // Too small a buffer for version 52: the caller's copy moves to 52, but the stored session and
  // presentation stay at 41.
  p.longitud_tampon = 4000;
  s.perfiles.PonerSesion(p);
  RegistroPerfilG pres{};
  pres.tipo = 'P';
  std::strcpy(pres.presentacion, "PRES1");
  std::strcpy(pres.ver_zop_remota, "41");
  s.perfiles.PonerZOP(pres);

  EXPECT_EQ(VersionRecomendada(&p), 52);
  ActualizarVersion(s.ctx, &p, 52, "PRES1");
  EXPECT_EQ(p.num_version, 52);
  EXPECT_EQ(s.perfiles.Sesion("S1")->num_version, 41);
  EXPECT_STREQ(s.perfiles.ZOP('P', "PRES1")->ver_zop_remota, "41");
  EXPECT_TRUE(s.Linea("[S1][Perfil]:Longitud Tampon no permite actualizar a V52\n"));

  Perfil_sesion q = Sesion("S1", 41);
  q.longitud_tampon = 4050;
  // A change made only in the caller's copy, used to show that the update does not write the whole
  // profile back.
  q.reintentos = 9;  // not stored: only the version field is
  ActualizarVersion(s.ctx, &q, 52, "PRES1");
  EXPECT_EQ(s.perfiles.Sesion("S1")->num_version, 52);
  EXPECT_EQ(s.perfiles.Sesion("S1")->reintentos, 0);
  EXPECT_STREQ(s.perfiles.ZOP('P', "PRES1")->ver_zop_remota, "52");
  EXPECT_TRUE(s.Linea("[S1][FromVersion-41][ToVersion-52]\n"));
  EXPECT_TRUE(s.Linea("Actualizar Presentacion [PRES1]\n"));
  EXPECT_EQ(VersionRecomendada(&q), 52);
  q.num_version = 53;
  EXPECT_EQ(VersionRecomendada(&q), 0);
}

TEST(Ayudas, RotationVisitsEveryPairOnce) {
  Perfil_sesion p = Sesion("S1");
  // Addresses are placed with gaps (remotes 0, 2, 4 and proxies 0, 3), so the rotation has to skip
  // empty slots: 3 x 2 = 6 pairs.
  for (int i : {0, 2, 4}) {
    std::strcpy(p.red.remotas[i].ip, ("10.0.0." + std::to_string(i)).c_str());
    std::strcpy(p.red.remotas[i].puerto, "5000");
  }
  for (int i : {0, 3}) {
    std::strcpy(p.red.proxies[i].ip, ("proxy" + std::to_string(i)).c_str());
    std::strcpy(p.red.proxies[i].puerto, "6000");
  }
  p.red.proxy_quirven = 'S';
  T_Net_Param param;
  DameDatosRed(&p, 1, &param);
  ASSERT_EQ(param.tipo, 4);
  // The starting pair is entered beforehand because the loop body does not see it: coming back to
  // it is what makes RotarDirecciones return non-zero. The limit of 20 turns stops a rotation that
  // does not close.
  std::set<std::pair<int, int>> vistos{{0, 0}};
  int proxy = 0, remoto = 0, vueltas = 0;
  while (!RotarDirecciones(&param, &proxy, &remoto, 0) && vueltas++ < 20) EXPECT_TRUE(vistos.insert({proxy, remoto}).second);
  EXPECT_EQ(vistos, (std::set<std::pair<int, int>>{{0, 0}, {0, 2}, {0, 4}, {3, 0}, {3, 2}, {3, 4}}));
  EXPECT_EQ(proxy, 0);
  EXPECT_EQ(remoto, 0);
  // Asking for the next proxy skips the remaining remote addresses.
  remoto = 2;
  EXPECT_EQ(RotarDirecciones(&param, &proxy, &remoto, 1), 0);
  EXPECT_EQ(proxy, 3);
  EXPECT_EQ(remoto, 0);
  // Without a proxy one round of remote addresses.
  param.bloque.proxy_quirven = 'N';
  // The last filled slot, so the next step wraps to the start and reports a full round.
  remoto = 4;
  EXPECT_EQ(RotarDirecciones(&param, &proxy, &remoto, 0), 1);
  // Another network kind: nothing moves.
  DameDatosRed(&p, 2, &param);
  EXPECT_EQ(param.tipo, 0);
  remoto = 2;
  EXPECT_EQ(RotarDirecciones(&param, &proxy, &remoto, 0), 0);
  EXPECT_EQ(remoto, 2);
}

TEST(Ayudas, UpdateDireccionesKeepsAnEditMadeMeanwhile) {
  Sistema s;
  Perfil_sesion p = Sesion("S1");
  std::strcpy(p.red.remotas[0].ip, "primera");
  std::strcpy(p.red.remotas[2].ip, "tercera");
  p.guardar_rotaciones = 'S';
  s.perfiles.PonerSesion(p);
  // An operator changes the stored profile after the engine read it.
  Perfil_sesion editado = p;
  // Only the stored copy gets this value; its survival shows that the update exchanges addresses
  // in the stored profile instead of overwriting it with the caller's older copy.
  editado.reintentos = 5;
  s.perfiles.PonerSesion(editado);
  // Index 2 is exchanged with slot 0, so the address that worked is tried first next time and the
  // former first one is kept.
  UpdateDirecciones(s.ctx, &p, 4, 0, 2);
  const Perfil_sesion* guardado = s.perfiles.Sesion("S1");
  EXPECT_STREQ(guardado->red.remotas[0].ip, "tercera");
  EXPECT_STREQ(guardado->red.remotas[2].ip, "primera");
  EXPECT_EQ(guardado->reintentos, 5);
  EXPECT_STREQ(p.red.remotas[0].ip, "tercera");
  // Not saved without GUARDAR ROTACIONES "S", for another network or index 0.
  for (auto [guardar, red, indice] : {std::tuple{'N', 4, 2}, std::tuple{'S', 2, 2}, std::tuple{'S', 4, 0}}) {
    // Each case starts from the already exchanged profile, so an unwanted save would put "primera"
    // back in front.
    Perfil_sesion q = *guardado;
    q.guardar_rotaciones = guardar;
    UpdateDirecciones(s.ctx, &q, red, 0, indice);
    EXPECT_STREQ(s.perfiles.Sesion("S1")->red.remotas[0].ip, "tercera");
  }
}

TEST(Ayudas, PresentationRemotesAndCodes) {
  Sistema s;
  const Perfil_sesion p = Sesion("S1");
  RegistroPerfilG pres{};
  pres.tipo = 'P';
  std::strcpy(pres.presentacion, "PRES1");
  std::strcpy(pres.codigo_local, "A1234567B");
  std::strcpy(pres.codigo_remoto, "C7654321D");
  // The application is listed second, so the search has to go past the first entry.
  std::strcpy(pres.num_sesiones_qvn, "02");
  std::strcpy(pres.aplic_qvn[0], "OTRA");
  std::strcpy(pres.aplic_qvn[1], "APLIC1");
  Installation inst;
  StderrCapture err(inst.path("err"));
  // A known text, to show that a failed search does not touch the caller's buffer.
  char nombre[33] = "sin tocar";
  EXPECT_EQ(GetPresentacion(s.ctx, &p, nombre), 0);
  EXPECT_STREQ(nombre, "sin tocar");
  s.perfiles.PonerZOP(pres);
  EXPECT_EQ(GetPresentacion(s.ctx, &p, nombre), 1);
  EXPECT_STREQ(nombre, "PRES1");
  EXPECT_EQ(GetPresentacion(s.ctx, nullptr, nombre), 0);
  EXPECT_EQ(HayRemoto(4, &p), 0);
  EXPECT_EQ(HayRemoto(32, &p), 0);
  const std::string texto = err.Stop();
  EXPECT_NE(texto.find("[S1]:presentacion asociada desconocida"), std::string::npos);
  EXPECT_NE(texto.find("[]:falta leer perfil"), std::string::npos);
  EXPECT_NE(texto.find("[S1]:red (32): desconocida"), std::string::npos);
  Perfil_sesion q = p;
  // A single address in the last slot used here is enough, so a test of slot 0 alone would fail.
  std::strcpy(q.red.remotas[5].ip, "x");
  EXPECT_EQ(HayRemoto(4, &q), 1);

  char dir[80];
  PrintDir(4, "10.1.2.3", dir);
  EXPECT_STREQ(dir, "10.1.2.3");
  // The buffer still holds the address from the call above; a network of another kind must empty
  // it.
  PrintDir(2, "10.1.2.3", dir);
  EXPECT_STREQ(dir, "");
}

TEST(Ayudas, NetworkFailureCodes) {
  // Codes 102, 103 and 104 share one result, while 100 and 0 give 0.
  const std::pair<int, int> tabla[] = {{89, 160}, {99, 161}, {100, 0}, {101, 162}, {102, 159}, {103, 159},
                                       {104, 159}, {110, 167}, {111, 163}, {112, 164}, {113, 165}, {0, 0}};
  for (auto [diagnostico, codigo] : tabla) EXPECT_EQ(TCP_EOI(diagnostico), codigo) << diagnostico;
  EXPECT_EQ(EsLiberacionPX(254), 1);
  EXPECT_EQ(EsLiberacionPX(253), 0);
}

}  // namespace
}  // namespace qvn::test
