// The loopback channel.
#include "protocol/transporte/prueba/lazo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace transporte_prueba {

namespace {

// Plays both channels and the TCP connection between them, on a clock that the caller passes in.
// DelMotor decodes an engine's request into bytes, Poner queues those bytes with a due time toward
// the other end, and Mover hands over what is due to Leer or Terminar, which turn it into messages
// in hacia. Nothing in flight arrives until Mover is called, though some answers, such as
// N_Connect_Con to the called side, are queued at once. Index i picks an end of a connection and
// lado picks an engine; the two differ when side 1 places the call, so faults and counters go by
// lado and queues by i.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Formats that use only two values ignore c, and text beyond 159 characters is cut by snprintf.
std::string Linea(const char* formato, long a, long b, long c = 0) {
  char t[160];
  std::snprintf(t, sizeof t, formato, a, b, c);
  return t;
}

}  // namespace

void Lazo::Mensaje(int lado, uint16_t tipo, const void* cuerpo, int n, int instancia) {
  // The body is copied by its length n, zero bytes included, so callers may pass a record from
  // their own stack.
  hacia[lado].push_back({tipo, std::string(static_cast<const char*>(cuerpo), static_cast<size_t>(n)), instancia});
}

void Lazo::DisconnectInd(const Extremo& x, int32_t causa, int32_t diag) {
  red::NDisconnectInd m;
  // Until the engine has named itself in a request or an answer, the message carries a zero PId.
  const int n = red::HacerDisconnectInd(x.con_pid ? x.pid : red::PId{}, x.uid, causa, diag, &m);
  Mensaje(x.lado, red::N_DISCONNECT_IND, &m, n, 0);
}

// Closed ends are passed over, so a late message for a finished connection finds nothing. The
// pointer stays good while conexiones_ grows, because each Conexion lives on the heap; it lasts
// until Mover erases the connection. On failure indice is left untouched.
Lazo::Extremo* Lazo::Buscar(int lado, int32_t uid, int* indice) {
  for (auto& c : conexiones_) {
    for (int i = 0; i < 2; ++i) {
      Extremo& x = c->e[i];
      if (x.lado == lado && x.uid == uid && x.estado != Estado::kCerrado) {
        if (indice != nullptr) *indice = i;
        return &x;
      }
    }
  }
  return nullptr;
}

void Lazo::DelMotor(int lado, uint16_t tipo, const std::string& cuerpo, SDL_Time ahora) {
  switch (tipo) {
    case red::N_CONNECT_REQ: {
      red::NConnectReq m;
      if (!red::LeerConnectReq(cuerpo.data(), cuerpo.size(), &m)) {
        log.push_back("N_Connect_Req invalido");
        return;
      }
      auto c = std::make_unique<Conexion>();
      // An index and not a pointer: diarios may reallocate as it grows, and the journal stays
      // after its connection is erased.
      c->diario = diarios.size();
      diarios.emplace_back();
      Extremo& x = c->e[0];
      x.lado = lado;
      // A negative UId in the request leaves the choice to the channel, which then draws one from
      // the side's counter.
      x.uid = m.uid >= 0 ? m.uid : red::SiguienteUid(&contador_uid_[lado]);
      x.pid = m.pid;
      x.con_pid = true;
      x.instancia = ++instancias_[lado];
      x.estado = Estado::kLlamando;
      // Kept to be compared with the echo when Leer judges the answer.
      x.cud.assign(reinterpret_cast<const char*>(m.con.cud), m.con.cud_len);
      Extremo& y = c->e[1];
      y.lado = 1 - lado;
      y.instancia = ++instancias_[1 - lado];
      y.estado = Estado::kEsperaCud;
      // Taken before the move, which leaves c empty; the object itself does not change place.
      Conexion& ref = *c;
      conexiones_.push_back(std::move(c));
      Poner(ref, 0, ref.e[0].cud, ahora);
      return;
    }
    case red::N_CONNECT_RES: {
      red::NConnectRes m;
      if (!red::LeerConnectRes(cuerpo.data(), cuerpo.size(), &m)) return;
      int i = 0;
      Extremo* x = Buscar(lado, m.uid, &i);
      // The end can be gone by now: if the caller's disconnect block came first, Leer closed it
      // without telling this engine, which learns of it here.
      if (x == nullptr || x->estado != Estado::kWfucc) {
        log.push_back(Linea("[TCP][N_Connect_res Cvc = %ld]: UserId no encontrado", m.uid, 0));
        red::NDisconnectInd d;
        const int n = red::HacerDisconnectInd(m.pid, m.uid, 0, 0, &d);
        Mensaje(lado, red::N_DISCONNECT_IND, &d, n, 0);
        return;
      }
      x->pid = m.pid;
      x->con_pid = true;
      x->estado = Estado::kDatos;
      // An answer without user data echoes what the caller sent, so the caller sees a match; other
      // data goes out as given and is left to the caller's judgement.
      if (m.cud_len != 0) x->cud.assign(reinterpret_cast<const char*>(m.cud), m.cud_len);
      // Buscar yields the end and its index but not the connection, which Poner needs.
      for (auto& c : conexiones_) {
        if (&c->e[i] == x) {
          Poner(*c, i, x->cud, ahora);
          break;
        }
      }
      red::NConnectCon con;
      const int n = red::HacerConnectCon(x->pid, x->uid, x->instancia, &con);
      // Set after HacerConnectCon has filled the record, so that the test's piece size is the one
      // announced.
      con.tpl = fallos.pieza_max;
      Mensaje(lado, red::N_CONNECT_CON, &con, n, x->instancia);
      return;
    }
    case red::N_DATA_REQ: {
      red::NDataReq m;
      if (!red::LeerDataReq(cuerpo.data(), cuerpo.size(), &m)) return;
      ++piezas[lado];
      // The countdown fires once: with 3, the third piece brings it to 0 and starts the busy time,
      // and from then on the first test fails. The piece itself is still handled, since being busy
      // only alters what Listo reports.
      if (fallos.ocupado_tras_piezas[lado] > 0 && --fallos.ocupado_tras_piezas[lado] == 0) {
        fallos.ocupado_hasta[lado] = xPlus_SDL_Duration(ahora, fallos.ocupado_por[lado]);
      }
      for (auto& c : conexiones_) {
        for (int i = 0; i < 2; ++i) {
          Extremo& x = c->e[i];
          if (x.lado != lado || x.uid != m.uid || x.estado == Estado::kCerrado) continue;
          bool incompleta = false;
          size_t previo = 0;
          const auto r = x.col->Pieza(m.datos, static_cast<size_t>(m.len), m.flags, &incompleta, &previo);
          if (incompleta) {
            log.push_back(Linea("SSDU incompleta (UId = %ld CId = %ld) Ln = %lu", x.uid, x.instancia,
                                static_cast<long>(previo)));
          }
          // Nothing goes on the wire until the collector holds a whole unit.
          if (r != red::Colector::Resultado::Completa) return;
          if (x.estado == Estado::kWfclose) {
            log.push_back("N_Data_Req cancelado (STS_WFCLOSE)");
            return;
          }
          Unidad(*c, i, x.col->Unidad(), x.col->Largo(), ahora);
          return;
        }
      }
      log.push_back(Linea("[TCP][N_Data_Req]: Unknown sender Idx=%ld CId=%ld", -1, m.uid));
      return;
    }
    case red::N_DISCONNECT_REQ: {
      red::NDisconnectReq m;
      if (!red::LeerDisconnectReq(cuerpo.data(), cuerpo.size(), &m)) return;
      for (auto& c : conexiones_) {
        for (int i = 0; i < 2; ++i) {
          Extremo& x = c->e[i];
          if (x.lado != lado || x.estado == Estado::kCerrado) continue;
          // With UId -1 the end is matched by PId, compared byte by byte. The con_pid test keeps
          // out ends whose PId is still the initial zero.
          const bool es = m.uid == -1 ? (x.con_pid && std::memcmp(&x.pid, &m.pid, sizeof m.pid) == 0)
                                      : x.uid == m.uid;
          if (!es) continue;
          x.estado = Estado::kWfclose;
          uint8_t b[red::kLargoBloqueDesconexion];
          red::BloqueDesconexion(m.causa, m.diag, b);
          // The block must be queued ahead of the end mark that Cerrar adds, or the other side
          // would see a bare end and lose the cause and diagnostic.
          Poner(*c, i, std::string(reinterpret_cast<char*>(b), sizeof b), ahora);
          Cerrar(*c, i, ahora);
          return;
        }
      }
      log.push_back(Linea("[TCP][N_Disconnect_Req]: Unknown sender UId=%ld", m.uid, 0));
      return;
    }
    default:
      log.push_back(Linea("[TCP][NetOut]: Mensaje desconocido (%ld)", tipo, 0));
      return;
  }
}

void Lazo::Unidad(Conexion& c, int i, const uint8_t* u, size_t n, SDL_Time ahora) {
  const int lado = c.e[i].lado;
  // Counted per side over all its connections, before the faults are checked, so 1 in
  // cortar_en_unidad cuts ahead of the very first unit. Each fault resets itself to 0 and thus
  // strikes once.
  const int numero = ++unidades[lado];
  if (fallos.cortar_en_unidad[lado] == numero) {
    fallos.cortar_en_unidad[lado] = 0;
    Cortar(c, ahora);
    return;
  }
  std::string unidad(reinterpret_cast<const char*>(u), n);
  if (fallos.voltear_unidad[lado] == numero && n > 0) {
    fallos.voltear_unidad[lado] = 0;
    // The position is held within the unit: 10 in a unit of 4 bytes flips byte 3, and a negative
    // one flips byte 0. The flip comes before framing, so the length bytes stay right and only the
    // content is altered.
    const size_t k = std::min(static_cast<size_t>(std::max(fallos.voltear_posicion, 0)), n - 1);
    unidad[k] = static_cast<char>(unidad[k] ^ 0x5A);
  }
  std::string f(red::LargoEnmarcado(n), '\0');
  red::Enmarcar(U(unidad), n, reinterpret_cast<uint8_t*>(f.data()));
  Poner(c, i, f, ahora);
}

void Lazo::Poner(Conexion& c, int i, const std::string& bytes, SDL_Time ahora) {
  if (c.cortada || bytes.empty()) return;
  const int lado = c.e[i].lado;
  std::string b = bytes;
  bool cortar = false;
  const int64_t limite = fallos.cortar_en_byte[lado];
  // The limit is measured on this connection's bytes from this end. With a limit of 100 and 90
  // already sent, a block of 30 is trimmed to 10 and the cut follows; reaching 100 exactly also
  // cuts. The max covers a limit set below what was already sent.
  if (limite >= 0 && c.bytes[i] + static_cast<int64_t>(b.size()) >= limite) {
    b.resize(static_cast<size_t>(std::max<int64_t>(0, limite - c.bytes[i])));
    fallos.cortar_en_byte[lado] = -1;
    cortar = true;
  }
  c.bytes[i] += static_cast<int64_t>(b.size());
  diarios[c.diario].enviado[lado] += b;
  if (!b.empty()) c.vuelo[1 - i].push_back({xPlus_SDL_Duration(ahora, fallos.retraso), b, false});
  if (cortar) {
    // The bytes before the cut still arrive; then both ends see the end.
    c.vuelo[1 - i].push_back({xPlus_SDL_Duration(ahora, fallos.retraso), "", true});
    c.vuelo[i].push_back({xPlus_SDL_Duration(ahora, fallos.retraso), "", true});
    // Both marks are queued already, so a later Cerrar must not add another.
    c.e[0].fin_enviado = c.e[1].fin_enviado = true;
    c.cortada = true;
  }
}

void Lazo::Cerrar(Conexion& c, int i, SDL_Time ahora) {
  // Only this end closes here; the other stays open until it reads the mark or closes for its own
  // reasons.
  c.e[i].estado = Estado::kCerrado;
  if (c.e[i].fin_enviado) return;
  c.e[i].fin_enviado = true;
  c.vuelo[1 - i].push_back({xPlus_SDL_Duration(ahora, fallos.retraso), "", true});
}

void Lazo::Cortar(Conexion& c, SDL_Time ahora) {
  c.cortada = true;
  for (int i = 0; i < 2; ++i) {
    // Unlike a cut by bytes, this one throws away what is in flight. With fin_enviado set, the
    // Cerrar inside Terminar queues nothing, which leaves the connection ready for Mover to erase.
    c.vuelo[i].clear();
    c.e[i].fin_enviado = true;
  }
  for (int i = 0; i < 2; ++i) {
    if (c.e[i].estado != Estado::kCerrado) Terminar(c, i, ahora);
  }
}

void Lazo::CortarTodo(SDL_Time ahora) {
  for (auto& c : conexiones_) {
    // A connection cut by bytes still has its last bytes and end marks on the way, and those are
    // left to arrive.
    if (!c->cortada) Cortar(*c, ahora);
  }
}

// The end of the stream seen by end i (the reader's end path).
void Lazo::Terminar(Conexion& c, int i, SDL_Time ahora) {
  Extremo& x = c.e[i];
  switch (x.estado) {
    case Estado::kDatos:
      // Data held from an unfinished unit goes to the engine before the disconnection does.
      Soltar(x);
      [[fallthrough]];
    case Estado::kWfucc:
      DisconnectInd(x, 0, 15);
      break;
    case Estado::kLlamando:
      DisconnectInd(x, 0, 0);
      break;
    // A called end still waiting for user data closes silently, as its engine was never told of
    // the call.
    default:
      break;
  }
  Cerrar(c, i, ahora);
}

void Lazo::Datos(Conexion& c, int i, const uint8_t* p, size_t n, SDL_Time ahora) {
  Extremo& x = c.e[i];
  // The callback only raises this flag; Soltar and Cerrar wait until Alimentar has returned, so
  // x.des is not entered again from its own callback.
  bool cerrar = false;
  x.des.Alimentar(
      p, n, [&](const red::Agrupador::Trozo& t) { DataInd(x, t); },
      [&](const red::Desconexion& d) {
        DisconnectInd(x, d.causa, d.diag);
        cerrar = true;
      });
  if (cerrar) {
    Soltar(x);
    Cerrar(c, i, ahora);
  }
}

void Lazo::DataInd(Extremo& x, const red::Agrupador::Trozo& t) {
  red::NDataInd m;
  const int k = red::HacerDataInd(x.pid, x.uid, t.datos, t.len, t.mas, &m);
  Mensaje(x.lado, red::N_DATA_IND, &m, k, x.instancia);
}

void Lazo::Soltar(Extremo& x) {
  x.des.Soltar([&](const red::Agrupador::Trozo& t) { DataInd(x, t); });
}

void Lazo::Leer(Conexion& c, int i, const std::string& bytes, SDL_Time ahora) {
  Extremo& x = c.e[i];
  switch (x.estado) {
    case Estado::kEsperaCud: {
      // User data may come in fragments, so bytes pile up until the judge can decide.
      x.llegado += bytes;
      const red::Llamada j = red::JuzgarLlamada(U(x.llegado), x.llegado.size());
      if (j == red::Llamada::Falta) return;
      if (j != red::Llamada::Cud) {
        log.push_back(Linea("[STS_WFUSERDATA]: dato invalido - Bytes=%ld", static_cast<long>(x.llegado.size()), 0));
        Cerrar(c, i, ahora);
        return;
      }
      x.cud = x.llegado;
      x.llegado.clear();
      // Drawn only once the call is valid, so a rejected call uses up no UId.
      x.uid = red::SiguienteUid(&contador_uid_[x.lado]);
      x.estado = Estado::kWfucc;
      red::NConnectInd m;
      const int n = red::HacerConnectInd(x.uid, "", "127.0.0.1", U(x.cud), x.cud.size(), red::kRedTcp, &m);
      Mensaje(x.lado, red::N_CONNECT_IND, &m, n, 0);
      return;
    }
    case Estado::kLlamando: {
      x.llegado += bytes;
      const red::JuicioEco j = red::JuzgarEco(U(x.llegado), x.llegado.size(), U(x.cud), x.cud.size(), false);
      switch (j.eco) {
        case red::Eco::Falta:
          return;
        case red::Eco::Coincide: {
          x.estado = Estado::kDatos;
          red::NConnectCon m;
          const int n = red::HacerConnectCon(x.pid, x.uid, x.instancia, &m);
          m.tpl = fallos.pieza_max;
          Mensaje(x.lado, red::N_CONNECT_CON, &m, n, x.instancia);
          // Bytes past the echo already belong to the data phase: if 5 of 12 were used, the other
          // 7 go to Datos, after N_Connect_Con is queued.
          const std::string resto = x.llegado.substr(j.usados);
          x.llegado.clear();
          if (!resto.empty()) Datos(c, i, U(resto), resto.size(), ahora);
          return;
        }
        case red::Eco::Desconexion:
          DisconnectInd(x, j.d.causa, j.d.diag);
          break;
        case red::Eco::Diferente:
          DisconnectInd(x, 0, 15);
          break;
        case red::Eco::Invalido:
          DisconnectInd(x, 0, 0);
          break;
      }
      Cerrar(c, i, ahora);
      return;
    }
    case Estado::kWfucc: {
      red::Desconexion d;
      // Four bytes: a length byte of 3, then the three that are examined as a disconnect block.
      if (bytes.size() == 4 && static_cast<uint8_t>(bytes[0]) == 3 && red::IP_GetDisconnect(U(bytes) + 1, 3, false, &d)) {
        // The engine has not answered: it hears nothing of this call.
        Cerrar(c, i, ahora);
      }
      return;
    }
    case Estado::kDatos:
      Datos(c, i, U(bytes), bytes.size(), ahora);
      return;
    default:
      return;
  }
}

bool Lazo::Mover(SDL_Time ahora) {
  bool hubo = false;
  for (size_t k = 0; k < conexiones_.size(); ++k) {
    Conexion& c = *conexiones_[k];
    for (int i = 0; i < 2; ++i) {
      // Only the front is examined, so a segment never overtakes an earlier one, even if retraso
      // is lowered meanwhile.
      while (!c.vuelo[i].empty() && c.vuelo[i].front().cuando <= ahora) {
        Tramo t = std::move(c.vuelo[i].front());
        c.vuelo[i].pop_front();
        // Segments dropped at a closed end count as movement too. With no delay, a mark queued by
        // e[0] is read in this same pass, but one queued by e[1] waits for the next call, so
        // callers should repeat until false.
        hubo = true;
        if (c.e[i].estado == Estado::kCerrado) continue;
        if (t.fin) {
          Terminar(c, i, ahora);
        } else if (fallos.bytes_sueltos) {
          for (char b : t.bytes) Leer(c, i, std::string(1, b), ahora);
        } else {
          Leer(c, i, t.bytes, ahora);
        }
      }
    }
  }
  // The only place where connections are erased; one stays while an end is open or a segment is
  // still queued.
  conexiones_.erase(std::remove_if(conexiones_.begin(), conexiones_.end(),
                                   [](const std::unique_ptr<Conexion>& c) {
                                     return c->e[0].estado == Estado::kCerrado &&
                                            c->e[1].estado == Estado::kCerrado && c->vuelo[0].empty() &&
                                            c->vuelo[1].empty();
                                   }),
                    conexiones_.end());
  return hubo;
}

bool Lazo::Proximo(SDL_Time* t) const {
  bool hay = false;
  for (const auto& c : conexiones_) {
    for (const auto& v : c->vuelo) {
      if (v.empty()) continue;
      // The fronts are enough, as Mover never looks behind them. *t is not read before it is first
      // set, and stays untouched when nothing is in flight.
      if (!hay || v.front().cuando < *t) *t = v.front().cuando;
      hay = true;
    }
  }
  return hay;
}

int Lazo::Abiertas(int lado) const {
  int n = 0;
  for (const auto& c : conexiones_) {
    // An end cut by bytes still counts as open until its mark is delivered.
    for (const auto& x : c->e) n += x.lado == lado && x.estado != Estado::kCerrado;
  }
  return n;
}

}  // namespace transporte_prueba
