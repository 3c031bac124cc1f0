// The rows of the environment bridge's table for the network primitives
// between the transport layer and the TCP channel (message types 38 to 45).
//
// Out, to the channel's main identity {122, 0} unless said:
//   N_Connect_req -> 38 (the sender's PId, UId = the connection identifier
//     of the record, the connection record as it stands, the device record,
//     NUM VERSION at 792: 796 bytes);
//   N_Connect_res -> 39 (PId, UId, call user data length 0: the channel
//     echoes the caller's own);
//   N_Disconnect_req -> 44 (PId, UId, cause, diagnostic);
//   N_Data_req -> 42 to {122, n} of the connection's queue identity, or to
//     {122, 0} while n is 0.
// In:
//   40 -> N_Connect.ind, routed to tran_mon (flags, calling address as the
//     remote host, calling name as the second address, UId as the
//     connection identifier, call user data);
//   41 -> N_Connect.con to the PId (UId, largest piece, queue identity);
//   43 -> N_Data.ind to the PId (one piece: length, more flag, data);
//   45 -> N_Disconnect.ind to the PId (UId, cause, diagnostic). One without
//     a PId (a call the engine has not answered) is dropped with a level-2
//     log line.
// A signal for a PId that names no live process is dropped by the kernel.
// Watch (once a second): a connection confirmed with a queue of its own whose
// queue is then found gone, or held by another party, gets N_Disconnect.ind
// (UId, cause 0, diagnostic 0) at its controller, with a level-1 log line.
// Bodies are read and written by the channel's own codecs
// (network/red/primitivas.h), which check every length.
#pragma once

#include "platform/entorno/entorno.h"

void FilasTransporte(TablaEntorno* tabla, const Contexto& contexto);
