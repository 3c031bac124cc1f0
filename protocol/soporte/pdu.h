// PDU codes: the 24 three-letter codes that start every unit, in ASCII and
// EBCDIC. Indexes 0-2 (SAP, SAR, SAB) are EBCDIC in both tables; index 24
// means no code matched.
#pragma once

#include "protocol/soporte/unidad.h"

enum IndicePdu : int {
  PDU_SAP = 0, PDU_SAR, PDU_SAB, PDU_SBP, PDU_SBR, PDU_SDP, PDU_SDR, PDU_SEP, PDU_SER, PDU_ECP,
  PDU_SCP, PDU_SCR, PDU_SRE, PDU_SRR, PDU_SPE, PDU_SPR, PDU_SOP, PDU_SFP, PDU_SMP, PDU_SMR,
  PDU_SWR, PDU_SWP, PDU_SPC, PDU_SRC, PDU_NINGUNO
};
inline constexpr int kNumPdus = 24;

// The 3 bytes of a code in the ASCII (ebcdic 0) or EBCDIC table; null for
// an index outside 0..23.
const unsigned char* CodigoPdu(int indice, int ebcdic);
// The letters of a code ("SAP" ... "SRC"; "---" outside 0..23).
const char* LetrasPdu(int indice);

// Writes the code of the unit's PDU index (0..23) into data bytes 0-2, from
// the EBCDIC table when `ebcdic` is not 0; adds 3 to the length in every
// case (index 24 keeps the placeholder).
void ClaveToData(T_SSDU* u, int ebcdic);

// Sets the unit's PDU index from data bytes 0-2: the ASCII table first,
// then the EBCDIC one from index 3; 24 when none matches or the unit holds
// fewer than 3 bytes. The length is not changed.
void NombrePDU(T_SSDU* u);

// Debugging aid: the alarm "[INFO]: SDU(ln=%d %2.2X%2.2X%2.2X)" and the
// data bytes on the standard output, 32 a line in groups of 8.
void DumpSDU(T_SSDU* u);

// vsprintf into the caller's buffer; the number of characters.
int PrintToString(char* buffer, const char* formato, ...) __attribute__((format(printf, 2, 3)));
