// Printable names of the message types, for logs.
#include <cstdio>

#include "platform/colas/colas.h"

namespace {

// Turns a numeric message type into text by a linear search of a constant table, and builds a
// numbered label when the table has no entry. The result is a borrowed pointer that the caller
// must not free, and it is not null for any input.
struct NombreTipo {
  int tipo;
  const char* nombre;
};

// The numbers have gaps (33, 36 and 37 are absent), so each row carries its own key and the
// position means nothing. If a number appeared twice, the first row would win.
const NombreTipo kNombres[] = {
    {3, "Stop"},
    {10, "EOI"},
    {11, "EOP_Remoto"},
    {12, "ERE"},
    {13, "ERR"},
    {14, "ESTS"},
    {15, "E00"},
    {16, "E11"},
    {17, "ECP"},
    {18, "ECR"},
    {19, "EDP"},
    {20, "EDR"},
    {21, "EOP"},
    {22, "EPE"},
    {23, "EPR"},
    {24, "A1P"},
    {25, "A2P"},
    {26, "A3P"},
    {27, "A4P"},
    {28, "A7I"},
    {29, "A1R"},
    {30, "A2R"},
    {31, "A3R"},
    {32, "A4R"},
    {34, "TACK"},
    {35, "ACK"},
    {38, "N_Connect_Req"},
    {39, "N_Connect_Res"},
    {40, "N_Connect_Ind"},
    {41, "N_Connect_Con"},
    {42, "N_Data_Req"},
    {43, "N_Data_Ind"},
    {44, "N_Disconnect_Req"},
    {45, "N_Disconnect_Ind"},
    {100, "LoadE"},
    {101, "InitE"},
    {102, "Send"},
    {103, "EndE"},
    {104, "InitR"},
    {105, "UnloadR"},
    {106, "Recv"},
    {107, "EndR"},
    {108, "Notificacion"},
    {109, "Reset"},
    {110, "LiberaE"},
    {111, "LiberaR"},
    {112, "Estado"},
    {150, "ReadLocalP"},
    {151, "AddLocalP"},
    {152, "ModifyLocalP"},
    {153, "ReadSesionP"},
    {154, "AddSesionP"},
    {155, "ModifySesionP"},
    {156, "DeleteSesionP"},
    {157, "ReadControlP"},
    {158, "ReadLog"},
    {165, "AddFileG"},
    {166, "DeleteFileG"},
    {167, "ModifyFileG"},
    {168, "ReadFileG"},
    {169, "GetNumOfFiles"},
    {173, "ReadSesionG"},
    {174, "AddSesionG"},
    {175, "ModifySesionG"},
    {176, "DeleteSesionG"},
    {177, "ReadSesionListG"},
    {178, "ValidatePresentation"},
    {179, "ReadControlG"},
    {182, "ReadServerFile"},
    {183, "DepReadSesionListG"},
    {184, "DepReadSesionListP"},
    {185, "DepartamentoLogin"},
    {186, "DepMantenimiento"},
    {187, "DepModificaP"},
    {188, "DepModificaG"},
    {250, "FF_Aplicaciones"},
    {251, "FF_Pendientes"},
    {252, "FF_Ficheros"},
    {253, "FF_Notifica"},
};

}  // namespace

const char* SignalGetName(int tipo) {
  for (const NombreTipo& n : kNombres) {
    if (n.tipo == tipo) return n.nombre;
  }
  // One buffer per thread keeps threads from overwriting each other's label. The next unlisted
  // type on the same thread replaces the text, so copy it to keep it.
  thread_local char otro[24];
  // 999 gives "SGN-999"; the longest int, -2147483648, needs 16 bytes with the terminator, so 24
  // is enough.
  std::snprintf(otro, sizeof otro, "SGN-%d", tipo);
  return otro;
}
