// A receive that sees its end (the peer gone, its own file removed) still
// takes what came before: the message that arrives between a quiet wait and
// the look at the peer is delivered, and only the next receive fails.
//
// The window is a few instructions wide, so this program stands in for
// poll(): armed, the first wait that times out runs the test's step (send,
// then end) before it returns "nothing came", which puts both events in the
// window every time.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/colas/colas.h"
#include "platform/colas/tests/colas_prueba.h"

namespace {

std::function<void()> g_en_la_ventana;  // run once, by the armed thread
thread_local bool t_armado = false;
std::atomic<int> g_disparos{0};

}  // namespace

extern "C" int poll(struct pollfd* p, nfds_t n, int timeout_ms) {
  using PollFn = int (*)(struct pollfd*, nfds_t, int);
  static const auto real = reinterpret_cast<PollFn>(::dlsym(RTLD_NEXT, "poll"));
  const int r = real(p, n, timeout_ms);
  if (r == 0 && timeout_ms > 0 && t_armado) {
    t_armado = false;
    ++g_disparos;
    g_en_la_ventana();
  }
  return r;
}

namespace {

using ColasFin = colas_test::ColasPrueba;

TEST_F(ColasFin, AMessageThatCameBeforeTheEndIsTakenFirst) {
  struct Caso {
    const char* nombre;
    bool quita_el_propio;  // false: the peer ends
  };
  for (const Caso& c : {Caso{"peer ends", false}, Caso{"own file removed", true}}) {
    SCOPED_TRACE(c.nombre);
    ASSERT_EQ(CreateMsgQueue(79), 0);
    ClaveCola yo{77, -1};
    int q = -1;
    ASSERT_EQ(GetMsgQueueID(&yo, 79, &q), 0);
    const std::string propio = Dir() + "/q77." + std::to_string(yo.instancia);
    g_en_la_ventana = [&] {
      ASSERT_EQ(SendMsgQueue(108, "aa", 2, yo), 0);
      if (c.quita_el_propio) {
        ASSERT_EQ(::unlink(propio.c_str()), 0);
      } else {
        ASSERT_EQ(RemoveMsgQueue(79), 0);
      }
    };
    const int antes = g_disparos;
    t_armado = true;
    uint16_t tipo = 0;
    char buf[16];
    ClaveCola de;
    EXPECT_EQ(ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, &de, 0), 2);
    EXPECT_EQ(g_disparos, antes + 1) << "the step never ran in the window";
    EXPECT_EQ(tipo, 108);
    EXPECT_EQ(ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, &de, 0), -1);
    t_armado = false;
    CloseMsgQueueID(q, yo, 79);
    RemoveMsgQueue();
  }
}

}  // namespace
