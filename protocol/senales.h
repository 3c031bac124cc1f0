// Signals of the protocol system quirvenp: one list gives every signal type
// with its log name and parameter record. From it come the signal numbers
// (sig::X::id), the definitions used with xGetSignal<sig::X>() and
// Param<sig::X>(senal), and the names the kernel logs.
//
// Records marked T_Pendiente are laid out by the layer that sends them and
// are replaced here when that layer is built.
#pragma once

#include <cstdint>

#include "platform/nucleo/senal.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/acse/registros_acse.h"
#include "protocol/presentacion/registros_presentacion.h"
#include "protocol/registros.h"
#include "protocol/registros_entorno.h"
#include "protocol/rtse/registros_rtse.h"
#include "protocol/sesion/registros_sesion.h"
#include "protocol/transporte/registros_transporte.h"

// A record still to be laid out by its layer.
struct T_Pendiente {};

// Start records of the controllers created by the monitors.
struct T_Inicio40 {
  // An untyped block of 40 bytes that serves as the record of three start signals, rtse_emi.start,
  // rtse_rec.start and tran_ctl.start. The type says nothing about what lies inside, so whoever
  // fills it and whoever reads it must agree on the layout by themselves, and the compiler cannot
  // notice when they differ. An array of uint8_t has alignment 1, so a wider field should be
  // copied out with memcpy and not read through a cast pointer. A layout that needs more than 40
  // bytes means changing the size here, which changes it for all three signals at once.
  uint8_t datos[40];
};
// The same form as T_Inicio40 with room for 32 bytes. The two are separate types with no
// conversion between them, so a record of one size cannot be handed over by mistake where the
// other is expected, though the bytes inside stay unchecked in both.
struct T_Inicio32 {
  uint8_t datos[32];
};

// SENAL(identifier, log name, record)
#define QUIRVENP_SENALES(SENAL)                                              \
  /* environment <-> ftam (User_Ftam, Ftam_User) */                          \
  SENAL(E00, "E00", T_SesionPId)                                             \
  SENAL(E00_res, "E00_res", T_SesionPId)                                     \
  SENAL(E11, "E11", T_SesionFlag)                                            \
  SENAL(EPE, "EPE", T_SesionFlag)                                            \
  SENAL(ECP, "ECP", T_SesionFlag)                                            \
  SENAL(EOP, "EOP", T_EOP)                                                   \
  SENAL(EDP, "EDP", T_SesionFlag)                                            \
  SENAL(ECR, "ECR", T_SesionFlag)                                            \
  SENAL(EPR, "EPR", T_SesionFlag)                                            \
  SENAL(EDR, "EDR", T_SesionFlag)                                            \
  SENAL(A1R, "A1R", T_AXR)                                                   \
  SENAL(A2R, "A2R", T_AXR)                                                   \
  SENAL(A3R, "A3R", T_AXR)                                                   \
  SENAL(A4R, "A4R", T_AXR)                                                   \
  SENAL(A8R, "A8R", T_AXR)                                                   \
  SENAL(A1P, "A1P", T_AXP)                                                   \
  SENAL(A2P, "A2P", T_AXP)                                                   \
  SENAL(A3P, "A3P", T_AXP)                                                   \
  SENAL(A4P, "A4P", T_AXP)                                                   \
  SENAL(A7I, "A7I", T_AXP)                                                   \
  SENAL(EMP, "EMP", T_XMX)                                                   \
  SENAL(EMR, "EMR", T_XMX)                                                   \
  SENAL(EWP, "EWP", T_XMX)                                                   \
  SENAL(EWR, "EWR", T_XMX)                                                   \
  SENAL(TACK, "TACK", T_ACK)                                                 \
  SENAL(ACK, "ACK", T_ACK)                                                   \
  SENAL(EOI, "EOI", T_EOI)                                                   \
  /* ase <-> environment (Ase_User), session -> environment */               \
  SENAL(EOI_sts, "EOI_sts", T_ISTS)                                          \
  SENAL(ERE, "ERE", T_ERX)                                                   \
  SENAL(ERR, "ERR", T_ERX)                                                   \
  SENAL(ESTS, "ESTS", Session_Type)                                          \
  /* ftam <-> ase (Ftam_Rtse, Ftam_Acse) */                                  \
  SENAL(ECP_req, "ECP.req", T_ECP_req)                                       \
  SENAL(ECP_res, "ECP.res", T_ECP_res)                                       \
  SENAL(ECR_req, "ECR.req", T_ECP)                                           \
  SENAL(EDP_req, "EDP.req", T_FinActividad)                                  \
  SENAL(EDR_req, "EDR.req", T_FinActividad)                                  \
  SENAL(EMP_req, "EMP.req", T_XMX)                                           \
  SENAL(EMP_res, "EMP.res", T_XMX)                                           \
  SENAL(EWP_req, "EWP.req", T_XMX)                                           \
  SENAL(EWP_res, "EWP.res", T_XMX)                                           \
  SENAL(Rtse_Id, "Rtse_Id", T_Rtse_Id)                                       \
  SENAL(ECP_ind, "ECP.ind", T_SCX)                                           \
  SENAL(ECP_con, "ECP.con", T_SCX)                                           \
  SENAL(ECR_ind, "ECR.ind", T_ECP)                                           \
  SENAL(A_Activ_Send_End, "A_Activ_Send_End", T_FinActividad)                \
  SENAL(A_Activ_Receive_End, "A_Activ_Receive_End", T_FinActividad)          \
  SENAL(A_Activ_Save_Version, "A_Activ_Save_Version", T_Version)             \
  SENAL(EMP_ind, "EMP.ind", T_XMX)                                           \
  SENAL(EMP_con, "EMP.con", T_XMX)                                           \
  SENAL(EWP_ind, "EWP.ind", T_XMX)                                           \
  SENAL(EWP_con, "EWP.con", T_XMX)                                           \
  SENAL(Ftam_Monitor_Id, "Ftam_Monitor_Id", SinParametros)                   \
  SENAL(A_Assoc_req, "A_Assoc.req", T_AAssocReq)                             \
  SENAL(A_Assoc_res, "A_Assoc.res", T_PId)                                   \
  SENAL(A_Abort_req, "A_Abort.req", T_AAbortReq)                             \
  SENAL(A_Assoc_con, "A_Assoc.con", T_PId)                                   \
  SENAL(A_Assoc_ind, "A_Assoc.ind", T_SesionPId)                             \
  SENAL(A_Abort_ind, "A_Abort.ind", T_AAbortInd)                             \
  /* inside ase */                                                           \
  SENAL(AA_Estab, "AA_Estab", T_AA_Estab)                                    \
  SENAL(AA_Abort, "AA_Abort", Session_Type)                                  \
  SENAL(Rtse_Monitor_Id, "Rtse_Monitor_Id", SinParametros)                   \
  /* ase <-> presenta */                                                     \
  SENAL(P_Connect_req, "P_Connect.req", T_PConnectReq)                       \
  SENAL(P_Connect_res, "P_Connect.res", T_PId)                               \
  SENAL(P_Data_req, "P_Data.req", T_SFP)                                     \
  SENAL(P_Typed_Data_req, "P_Typed_Data.req", T_Arr_60)                      \
  SENAL(P_Capability_Data_req, "P_Capability_Data.req", T_Letra)             \
  SENAL(P_Capability_Data_res, "P_Capability_Data.res", T_CapacidadRes)      \
  SENAL(P_Sync_Minor_req, "P_Sync_Minor.req", T_SBP)                         \
  SENAL(P_Sync_Minor_res, "P_Sync_Minor.res", T_SBR)                         \
  SENAL(P_Activ_Send_Start_req, "P_Activ_Send_Start.req", T_SCX)             \
  SENAL(P_Activ_Send_Start_res, "P_Activ_Send_Start.res", T_SCX)             \
  SENAL(P_Activ_Receive_Start_req, "P_Activ_Receive_Start.req", T_ECP)       \
  SENAL(P_Activ_Send_End_req, "P_Activ_Send_End.req", T_SEX)                 \
  SENAL(P_Activ_Send_End_res, "P_Activ_Send_End.res", T_SEX)                 \
  SENAL(P_Activ_Receive_Abort_req, "P_Activ_Receive_Abort.req", T_SDX)       \
  SENAL(P_Activ_Send_Abort_req, "P_Activ_Send_Abort.req", T_SDX)             \
  SENAL(P_Abort_req, "P_Abort.req", T_PAbortReq)                             \
  SENAL(P_Expedited_Data_req, "P_Expedited_Data.req", T_XMX)                 \
  SENAL(P_Expedited_Data_res, "P_Expedited_Data.res", T_XMX)                 \
  SENAL(P_Connect_ind, "P_Connect.ind", T_PConnectInd)                       \
  SENAL(P_Connect_con, "P_Connect.con", T_SAR)                               \
  SENAL(P_Data_ind, "P_Data.ind", T_SFP)                                     \
  SENAL(P_Typed_Data_ind, "P_Typed_Data.ind", T_Arr_60)                      \
  SENAL(P_Capability_Data_ind, "P_Capability_Data.ind", T_Letra)             \
  SENAL(P_Capability_Data_con, "P_Capability_Data.con", T_CapacidadRes)      \
  SENAL(P_Sync_Minor_ind, "P_Sync_Minor.ind", T_SBP)                         \
  SENAL(P_Sync_Minor_con, "P_Sync_Minor.con", T_SBR)                         \
  SENAL(P_Activ_Send_Start_ind, "P_Activ_Send_Start.ind", T_SCX)             \
  SENAL(P_Activ_Send_Start_con, "P_Activ_Send_Start.con", T_SCX)             \
  SENAL(P_Activ_Receive_Start_ind, "P_Activ_Receive_Start.ind", T_ECP)       \
  SENAL(P_Activ_Send_End_ind, "P_Activ_Send_End.ind", T_SEX)                 \
  SENAL(P_Activ_Send_End_con, "P_Activ_Send_End.con", T_SEX)                 \
  SENAL(P_Activ_Receive_Abort_ind, "P_Activ_Receive_Abort.ind", T_SDX)       \
  SENAL(P_Activ_Send_Abort_ind, "P_Activ_Send_Abort.ind", T_SDX)             \
  SENAL(P_Abort_ind, "P_Abort.ind", T_PAbortInd)                             \
  SENAL(P_Expedited_Data_ind, "P_Expedited_Data.ind", T_XMX)                 \
  SENAL(P_Expedited_Data_con, "P_Expedited_Data.con", T_XMX)                 \
  SENAL(P_Data_Ready, "P_Data_Ready", T_DataReady)                           \
  /* presenta <-> session */                                                 \
  SENAL(S_Connect_req, "S_Connect.req", T_SConnectReq)                       \
  SENAL(S_Connect_res, "S_Connect.res", T_SSDU)                              \
  SENAL(S_Data_req, "S_Data.req", T_SSDU)                                    \
  SENAL(S_Typed_Data_req, "S_Typed_Data.req", T_SSDU)                        \
  SENAL(S_Capability_Data_req, "S_Capability_Data.req", T_SSDU)              \
  SENAL(S_Capability_Data_res, "S_Capability_Data.res", T_SSDU)              \
  SENAL(S_Sync_Minor_req, "S_Sync_Minor.req", T_SSDU)                        \
  SENAL(S_Sync_Minor_res, "S_Sync_Minor.res", T_SSDU)                        \
  SENAL(S_Activ_Send_Start_req, "S_Activ_Send_Start.req", T_SSDU)            \
  SENAL(S_Activ_Send_Start_res, "S_Activ_Send_Start.res", T_SSDU)            \
  SENAL(S_Activ_Receive_Start_req, "S_Activ_Receive_Start.req", T_SSDU)      \
  SENAL(S_Activ_Send_End_req, "S_Activ_Send_End.req", T_SSDU)                \
  SENAL(S_Activ_Send_End_res, "S_Activ_Send_End.res", T_SSDU)                \
  SENAL(S_Activ_Receive_Abort_req, "S_Activ_Receive_Abort.req", T_SSDU)      \
  SENAL(S_Activ_Send_Abort_req, "S_Activ_Send_Abort.req", T_SSDU)            \
  SENAL(S_Abort_req, "S_Abort.req", T_SAbortReq)                             \
  SENAL(S_Expedited_Data_req, "S_Expedited_Data.req", T_SSDU)                \
  SENAL(S_Expedited_Data_res, "S_Expedited_Data.res", T_SSDU)                \
  SENAL(S_Connect_ind, "S_Connect.ind", T_SConnectInd)                       \
  SENAL(S_Connect_con, "S_Connect.con", T_SSDU)                              \
  SENAL(S_Data_ind, "S_Data.ind", T_SSDU)                                    \
  SENAL(S_Typed_Data_ind, "S_Typed_Data.ind", T_SSDU)                        \
  SENAL(S_Capability_Data_ind, "S_Capability_Data.ind", T_Letra)             \
  SENAL(S_Capability_Data_con, "S_Capability_Data.con", T_SCapacidadCon)     \
  SENAL(S_Sync_Minor_ind, "S_Sync_Minor.ind", T_SSDU)                        \
  SENAL(S_Sync_Minor_con, "S_Sync_Minor.con", T_SSDU)                        \
  SENAL(S_Activ_Send_Start_ind, "S_Activ_Send_Start.ind", T_SSDU)            \
  SENAL(S_Activ_Send_Start_con, "S_Activ_Send_Start.con", T_SSDU)            \
  SENAL(S_Activ_Receive_Start_ind, "S_Activ_Receive_Start.ind", T_SSDU)      \
  SENAL(S_Activ_Send_End_ind, "S_Activ_Send_End.ind", T_SSDU)                \
  SENAL(S_Activ_Send_End_con, "S_Activ_Send_End.con", T_SSDU)                \
  SENAL(S_Activ_Receive_Abort_ind, "S_Activ_Receive_Abort.ind", T_SSDU)      \
  SENAL(S_Activ_Send_Abort_ind, "S_Activ_Send_Abort.ind", T_SSDU)            \
  SENAL(S_Abort_ind, "S_Abort.ind", T_SAbortInd)                             \
  SENAL(S_Expedited_Data_ind, "S_Expedited_Data.ind", T_SSDU)                \
  SENAL(S_Expedited_Data_con, "S_Expedited_Data.con", T_SSDU)                \
  SENAL(S_Data_Ready, "S_Data_Ready", T_DataReady)                           \
  /* session <-> transpor */                                                 \
  SENAL(T_Connect_req, "T_Connect.req", T_TConnectReq)                       \
  SENAL(T_Connect_res, "T_Connect.res", T_IdConexion)                        \
  SENAL(T_Data_req, "T_Data.req", T_SSDU)                                    \
  SENAL(T_Disconnect_req, "T_Disconnect.req", T_TDisconnectReq)              \
  SENAL(T_Connect_con, "T_Connect.con", T_IdConexion)                        \
  SENAL(T_Connect_ind, "T_Connect.ind", T_TConnectInd)                       \
  SENAL(T_Disconnect_ind, "T_Disconnect.ind", T_E11)                         \
  SENAL(T_Data_ind, "T_Data.ind", T_SSDU)                                    \
  SENAL(T_Sync, "T_Sync", T_Sincronismo)                                     \
  /* transpor <-> environment (Transport_Network, Network_Transport) */      \
  SENAL(N_Connect_req, "N_Connect_req", T_NConnectReq)                       \
  SENAL(N_Connect_res, "N_Connect_res", T_NConnectRes)                       \
  SENAL(N_Disconnect_req, "N_Disconnect_req", T_NDisconnectReq)              \
  SENAL(N_Data_req, "N_Data_req", T_NDataReq)                                \
  SENAL(N_Connect_ind, "N_Connect.ind", T_NConnectInd)                       \
  SENAL(N_Connect_con, "N_Connect.con", T_NConnectCon)                       \
  SENAL(N_Disconnect_ind, "N_Disconnect.ind", T_E11)                         \
  SENAL(N_Data_ind, "N_Data.ind", T_Trozo)                                   \
  /* timers */                                                               \
  SENAL(STR, "STR", SinParametros)                                           \
  SENAL(STP, "STP", SinParametros)                                           \
  SENAL(A_Connect_Timeout, "A_Connect_Timeout", SinParametros)               \
  SENAL(TAC, "TAC", SinParametros)                                           \
  SENAL(TEM, "TEM", SinParametros)                                           \
  SENAL(STS, "STS", SinParametros)                                           \
  SENAL(TIDLE, "TIDLE", SinParametros)                                       \
  SENAL(WBLOCK, "WBLOCK", SinParametros)                                     \
  SENAL(TCRUCE, "TCRUCE", SinParametros)                                     \
  SENAL(TRECHAZOS, "TRECHAZOS", SinParametros)                               \
  SENAL(TESPERA, "TESPERA", SinParametros)                                   \
  /* start signals of the controllers */                                     \
  SENAL(Inicio_ftam_ctl, "ftam_ctl.start", Perfil_sesion)                    \
  SENAL(Inicio_rtse_emi, "rtse_emi.start", T_Inicio40)                       \
  SENAL(Inicio_rtse_rec, "rtse_rec.start", T_Inicio40)                       \
  SENAL(Inicio_acse_ctl, "acse_ctl.start", T_InicioAcse)                     \
  SENAL(Inicio_tran_ctl, "tran_ctl.start", T_Inicio40)

namespace sig {

// Signal numbers come from position in the list alone: E00 is 1, E00_res is 2, E11 is 3, and so on
// without gaps. Adding, removing or moving an entry therefore renumbers all the entries after it,
// and code compiled against the old order would take one signal for another, so everything that
// includes this header has to be rebuilt together. A number written down outside the program keeps
// its meaning only while the order stays as it was. The enum is unscoped, so its values convert to
// int without a cast.
enum Numero : int {
  // Zero is kept out of the list, so a signal number that was merely zero-initialized matches no
  // listed signal. It also fixes the start of the count: the entry that follows gets 1, which
  // makes the listed numbers run from 1 to kTotal - 1. Anything indexed directly by signal number
  // needs kTotal elements, with element 0 standing for no signal.
  kNinguna = 0,
// Turns one list entry into one enumerator and ignores its log name and record. The k_ prefix is
// needed because the enumerators of an unscoped enum land in namespace sig itself, next to the
// structs defined below under the bare identifiers; it keeps k_E00, the number, apart from E00,
// the type. The comma belongs to the macro since the list has no separators between its entries.
#define QUIRVENP_NUMERO(id, nombre, registro) k_##id,
  // Expands to k_E00, k_E00_res, k_E11, and so on, each one higher than the last. The final comma
  // leaves room for kTotal, which so becomes one more than the last signal's number and follows
  // the list without being edited. An identifier entered twice stops the build here as a repeated
  // enumerator. The remarks inside the list have to be block comments: the backslashes join its
  // lines before comments are removed, so a // remark would swallow all the entries after it.
  QUIRVENP_SENALES(QUIRVENP_NUMERO)
#undef QUIRVENP_NUMERO
  kTotal
};

// Builds an empty tag type per signal that ties its number to its record at compile time. The
// first parameter is called ident, not id, because the preprocessor replaces a parameter wherever
// it appears in the body: with id, the member declaration would turn into "int E00 = k_E00" inside
// struct E00, and the member called id would be gone. For the same reason no parameter may be
// called Param. The log name is a separate string, since names such as "P_Data.ind" contain a dot
// and cannot be C++ identifiers.
#define QUIRVENP_DEF(ident, nombre, registro) \
  struct ident {                              \
    static constexpr int id = k_##ident;      \
    using Param = registro;                   \
  };
// For the entry E11 this yields struct E11 with id 3 and Param equal to T_SesionFlag. Because id
// is a constexpr int, it can serve as a case label or a template argument. Param does not identify
// a signal: many entries share a record, as S_Data_req and S_Data_ind share T_SSDU, so the number
// must be checked before a record is interpreted. The structs live in namespace sig, where record
// names are looked up first, so a signal must not be given the name of a record type: it would
// hide that record from its own entry and from later ones. Nor may an identifier be a macro in an
// included header, because the struct name would be replaced while the pasted k_ name would not.
QUIRVENP_SENALES(QUIRVENP_DEF)
#undef QUIRVENP_DEF

// Log name of signal number n ("SGN-<n>" outside the list).
const char* Nombre(int n);

}  // namespace sig
