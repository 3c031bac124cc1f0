// What the operator-screen tests share: the queue directory the menus use
// under the test's installation, and a message to every menu (module 75)
// sent by the queue tool, as the servers send their notices.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/misc/hex.h"
#include "common/testkit/testkit.h"
#include "menus/tests/terminal.h"

inline std::string Hex(const std::string& b) { return HexDeBytes(b.data(), b.size(), false); }

// The environment entry of the queue directory of `inst` as the menus see it.
inline std::string ColasDe(const qvn::test::Installation& inst) { return "QVN_COLAS_DIR=" + ColasDir(inst); }

inline void EnviaAMenus(const qvn::test::Installation& inst, int tipo, const std::string& cuerpo) {
  auto r = qvn::test::RunProgram({qvn::test::BinPath("qvnq"), "send", "75.*", std::to_string(tipo), Hex(cuerpo)}, "",
                                 {ColasDe(inst)});
  ASSERT_NE(r.out.find("SENT parties=1"), std::string::npos) << r.out << r.err;
}
