// CSB reader of the unload converters (scope "csb_uload").
//
// The unload driver (descargador.h) rebuilds the CSB records from the
// received buffer files and hands them here one at a time, in record-number
// order. The reader checks the header and sets up the keys, opens the
// destination of each start record, writes the data of each data record
// (directly, or through a chain of tasks DECRYPT -> UNCOMPRES -> WRITE that
// deciphers and expands it), and at each sync record closes the file,
// checks its totals, digest and signature, and appends its RegistroRel to
// "<data>/tmp/<presentation>R.rel".
//
// descargador41 reads the 4.1 start record and header-file block,
// descargador52 the 5.2 start and sync records; the rest is common.
//
// What the receiver checks against its own presentation profile, whatever
// the sender chose:
//   - the sender entity code of the header is the presentation's remote
//     code (else 93);
//   - with key management, the key letters of a 5.2 header are the
//     profile's (else 98);
//   - with authentication "RSA" and a cipher version above 2 every file is
//     signed (else 98), and a signed file carries a digest;
//   - received source names are plain names: empty, ".", "..", names with
//     '/' or control characters are refused (65).
//
// Every function returns 0 or the result code that ends the unload; after
// a failure the driver calls CSBR_Error. State is process-wide: one unload
// per process.
#pragma once

#include <cstdint>
#include <string>

struct ClaveCSB;
struct RegistroPerfilG;

// Record layout the program reads.
enum class LayoutCsb { V41, V52 };

// Starts the reader: copies the profile (its "DESTINO RECEPCION" trimmed),
// creates "R.rel" from empty (71 when it cannot) and prepares the writer
// (93 on a plug-in failure).
int CSBR_Preparar(const RegistroPerfilG* perfil, LayoutCsb layout);

// The header record (record 1, Id 0; else 74), with the smallest buffer
// record length of the sessions. 66 bad header, 93 / 98 key set-up.
int CSBR_Cabecera(const ClaveCSB* clave, const unsigned char* cabecera, int ln_tampon);

// A start record: opens the file number `nfichero`. 74 out of order, 66 bad
// body, 77 lengths, 65 destination, 93 / 98 cipher checks, 78 digest,
// 95 task chain.
int CSBR_InicioFichero(unsigned nfichero, const ClaveCSB* clave, const unsigned char* cuerpo);

// A data record (the body may be converted in place). 74 out of order,
// 95 task chain, or the writer's result (73, 78), 99 (4.1 header-file
// block), 98 / 78 / 95 when the 4.1 block starts the file's processing.
int CSBR_Dato(const ClaveCSB* clave, unsigned char* cuerpo);

// A sync record: ends the current file. 74 out of order, the chain's
// result, 66 bad body, 78 digest, 79 / 81 totals of a file without a
// digest, 93 / 98 signature, 71 "R.rel".
int CSBR_Sincronismo(unsigned nfichero, const ClaveCSB* clave, const unsigned char* cuerpo);

// After the last buffer: the records counted must equal the header's last
// record number and no file may be left without its sync record (80);
// closes "R.rel" (71).
int CSBR_Final();

// Error ending: the alarm, then CSBR_Cerrar.
void CSBR_Error();

// Stops a running chain (its tasks' failures, which follow from the stop,
// give no reason: qvn::conv::MotivoCerrar), closes the destination and
// "R.rel", releases the keys (without an alarm: also after a failure of
// CSBR_Preparar).
void CSBR_Cerrar();

// Number of CSB records counted so far (the next one is this + 1).
uint64_t CSBR_Contados();

// Detail text of the last failure (at most 255 characters), for the
// driver's alarm.
const char* CSBR_Detalle();
void CSBR_PonDetalle(const char* formato, ...) __attribute__((format(printf, 1, 2)));

// The reason of a failure with result `rc` while reading record `nreg` of
// the buffer file `tampon`, before CSBR_Error: the file being read (its
// destination, else the name the sender gave, else its number), what was
// wrong (the detail, else the result's text) and where; a record that does
// not hold together is said to have been altered on the way. Without a
// file open, the buffer is named.
std::string CSBR_MotivoRechazo(int rc, const char* tampon, unsigned nreg);
