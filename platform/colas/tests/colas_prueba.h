// The fixture of the queue tests: an installation whose queue directory
// this process uses, the queue layer started in it.
#pragma once

#include <cstdlib>
#include <string>

#include "common/testkit/testkit.h"
#include "platform/colas/colas.h"

namespace colas_test {

class ColasPrueba : public qvn::test::InstallationTest {
 protected:
  std::string Dir() const { return inst_.path("tmp/colas"); }
  void SetUp() override {
    ::setenv("QVN_COLAS_DIR", Dir().c_str(), 1);
    ASSERT_EQ(IPC_MT_Init(), 0);
  }
  // Tests close what they attach; the created queues go here, so that the
  // next test in this process follows its own directory.
  void TearDown() override { RemoveMsgQueue(); }
};

}  // namespace colas_test
