/*
 * Replays every pair of a local table through the version 4.1 table and back through the installed
 * one, and keeps those whose result is no longer the wanted one. The input and its alphabet are
 * checked before the output is opened, so a rejected input leaves an existing output untouched.
 * The pairs are handled in a callback, and the closing steps decide from the read result, the
 * stream state and the count whether the output stays.
 */
#include "tools/asciiebcdic/actualiza_tabla.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/estado/fichero_propio.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/tablas41.h"

namespace {

void ErrorSistema(const char* fichero, int error) { std::fprintf(stderr, "%s: %s\n", fichero, std::strerror(error)); }

}  // namespace

int UpdateLocalTable(const char* tabla_in, const char* tabla_out, int emision, int quiet) {
  FILE* in = std::fopen(tabla_in, "r");
  if (in == nullptr) {
    ErrorSistema(tabla_in, errno);
    return -1;
  }
  const size_t largo = std::strlen(tabla_in);
  // Last character of the path as given, so "tabla.txt" yields 't' and is rejected.
  const char alfabeto = largo > 0 ? tabla_in[largo - 1] : '\0';
  if (alfabeto != 'A' && alfabeto != 'E') {
    std::fclose(in);
    std::fprintf(stderr, "%c: alfabeto desconocido\n", alfabeto);
    return -1;
  }
  FILE* out = nullptr;
  if (tabla_out != nullptr) {
    // Never over a file the installation keeps (the tables it reads among
    // them): the migrated table is copied there by the operator.
    std::string motivo;
    const int fd = AbreSalidaOperador(tabla_out, O_WRONLY | O_CREAT | O_TRUNC, 0666, &motivo);
    out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (out == nullptr) {
      // Saved first, because close() may change errno.
      const int error = errno;
      if (fd >= 0) ::close(fd);
      if (motivo.empty()) ErrorSistema(tabla_out, error);
      else std::fprintf(stderr, "%s\n", motivo.c_str());
      std::fclose(in);
      return -1;
    }
  }
  const char otro = alfabeto == 'A' ? 'E' : 'A';
  if (!quiet) {
    std::printf("%c  -> %c(41) -> %c(50)    %c\n", alfabeto, otro, alfabeto, alfabeto);
    std::printf("============================\n");
  }

  int escritas = 0;
  const bool entera = LeeParesTablaLocal(in, [&](unsigned primero, unsigned segundo) {
    // Emission pairs hold the wanted code first, reception pairs hold it second.
    const unsigned char deseado = static_cast<unsigned char>(emision ? primero : segundo);
    const unsigned char s = static_cast<unsigned char>(emision ? segundo : primero);
    // The code whose version 4.1 conversion gives S, converted again with
    // the installed table.
    unsigned char i;
    unsigned char n;
    if (alfabeto == 'A') {
      i = tablas41::kAsciiEbcdic[s];
      // The conversion works in place, so it gets a copy and `i` stays intact for the printed
      // line.
      n = i;
      EbcdicToAscii(&n, 1);
    } else {
      i = tablas41::kEbcdicAscii[s];
      n = i;
      AsciiToEbcdic(&n, 1);
    }
    if (!quiet) std::printf("%2.2x -> %2.2x    -> %2.2x   %s  %2.2x\n", s, i, n, n == deseado ? "=" : "!=", deseado);
    // Without an output file nothing is counted, so the function returns 0 even when pairs differ.
    if (n != deseado && out != nullptr) {
      std::fprintf(out, "%2X %2X\n", emision ? deseado : n, emision ? n : deseado);
      ++escritas;
    }
  });
  const int error_lectura = std::ferror(in) ? errno : 0;
  std::fclose(in);
  bool bien = entera;
  if (!entera) {
    if (error_lectura != 0) {
      ErrorSistema(tabla_in, error_lectura);
    } else {
      std::fprintf(stderr, "%s: linea no valida (se esperaba un par \"%%2x %%2x\")\n", tabla_in);
    }
  }
  if (out != nullptr) {
    // Read before fclose(), after which the stream can't be queried; fclose() itself can still
    // fail while flushing.
    const bool escrito = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !escrito) {
      // Reported only if no read error was printed before.
      if (bien) ErrorSistema(tabla_out, errno != 0 ? errno : EIO);
      bien = false;
    }
    if (!bien || escritas == 0) std::remove(tabla_out);
  }
  return bien ? escritas : -1;
}
