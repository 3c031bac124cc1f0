// What the in-process machine tests share: a presentation manager that only
// counts removals, and the test process set up as the engine (its queue and
// the gateway to it; the gateway is made once per process, so one test per
// binary uses it) with presentation P1 of L1 / R1 over sessions S1 (APP1)
// and S2 (APP2).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/colas/colas.h"
#include "server/core/qvg_ipc.h"
#include "server/lib/mensajes.h"
#include "server/maquina/maquina_estados.h"
#include "server/tests/apoyo.h"

namespace qvn::srv {

class GestorPrueba : public GestorMaquinas {
 public:
  explicit GestorPrueba(std::string dir) : dir_(std::move(dir)) {}
  Mutex& MutexGestor() override { return m_; }
  void EliminarMaquina(const std::string&, char) override { ++eliminadas; }
  std::string DirTmp() const override { return dir_; }
  int eliminadas = 0;

 private:
  Mutex m_;
  std::string dir_;
};

// The engine's queue, the gateway, both sessions and P1, whose profile
// lists the applications in the order given.
inline void PreparaMotorYPresentacion(const std::vector<std::string>& aplicaciones) {
  ASSERT_EQ(CreateMsgQueue(kModuloMotor), 0);
  ASSERT_NE(QvgIpc::ObtenerInstancia(), nullptr);
  qvn::test::GuardaSesion("S1", "L1", "R1", "APP1");
  qvn::test::GuardaSesion("S2", "L1", "R1", "APP2");
  qvn::test::PerfilPresentacion("P1", "L1", "R1", aplicaciones).Guarda();
}

}  // namespace qvn::srv
