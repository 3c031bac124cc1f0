/*
 * Expands the date pairs of a file name and explains why a typed value would not survive a dump
 * and its import. ItemDeFecha alone decides what a pair is, so the expansion and the refusal
 * agree. The checks return an empty string for an acceptable value, and MotivoFechasNombre chains
 * them, giving the first reason found.
 */
#include "platform/perfil/fechas_nombre.h"

#include <cstdio>

char ItemDeFecha(std::string_view s, size_t i) {
  // A '%' in last place has no letter after it and stays literal.
  if (i + 1 >= s.size() || s[i] != '%') return 0;
  const char c = s[i + 1];
  return (c == 'D' || c == 'M' || c == 'Y' || c == 'y') ? c : 0;
}

std::string ConFechas(std::string_view nombre, const std::tm& cuando) {
  std::string s;
  for (size_t i = 0; i < nombre.size(); ++i) {
    char b[16];
    switch (ItemDeFecha(nombre, i)) {
      case 'D': std::snprintf(b, sizeof b, "%02u", static_cast<unsigned>(cuando.tm_mday)); break;
      case 'M': std::snprintf(b, sizeof b, "%02u", static_cast<unsigned>(cuando.tm_mon + 1)); break;
      // 'Y' is the two-digit year and 'y' the four-digit one, the reverse of strftime: tm_year 124
      // gives "24" and "2024".
      case 'Y': std::snprintf(b, sizeof b, "%02u", static_cast<unsigned>(cuando.tm_year % 100)); break;
      case 'y': std::snprintf(b, sizeof b, "%04u", static_cast<unsigned>(cuando.tm_year + 1900)); break;
      // This `continue` goes to the outer loop, skipping the append and the extra step below. In
      // "%%D" the first '%' is copied alone and the pair after it still becomes the day.
      default: s += nombre[i]; continue;
    }
    s += b;
    ++i;
  }
  return s;
}

std::string MotivoFechasNombre(std::string_view campo, std::string_view valor) {
  for (size_t i = 0; i < valor.size(); ++i) {
    if (const char c = ItemDeFecha(valor, i); c != 0)
      return std::string(campo) + ": \"%" + c + "\" se leeria como fecha al importar (" + std::string(valor) +
             "); para listar un \"%" + c + "\" literal escriba \"[%]" + c +
             "\"; una fecha en el nombre solo la pone un fichero de comandos (perfcfg -f, zopperfi)";
  }
  if (std::string m = MotivoNombreDeDirectorio(campo, valor); !m.empty()) return m;
  return MotivoBlancosExtremos(campo, valor);
}

// Only the space character counts. With blanks at both ends the message names the final one.
std::string MotivoBlancosExtremos(std::string_view campo, std::string_view valor) {
  // A field line of the language loses the blanks around its value.
  if (!valor.empty() && (valor.front() == ' ' || valor.back() == ' '))
    return std::string(campo) + ": blanco al " + (valor.back() == ' ' ? "final" : "principio") + " (\"" +
           std::string(valor) + "\"): un volcado y su importacion no lo devolverian";
  return std::string();
}

bool NombreDeDirectorio(std::string_view nombre) {
  if (nombre.empty()) return false;
  // Only the part after the last '/' matters: "a/.." is a directory, "a/..b" is not.
  const size_t barra = nombre.rfind('/');
  const std::string_view ultimo = barra == std::string_view::npos ? nombre : nombre.substr(barra + 1);
  return ultimo.empty() || ultimo == "." || ultimo == "..";
}

std::string MotivoNombreDeDirectorio(std::string_view campo, std::string_view nombre) {
  if (!NombreDeDirectorio(nombre)) return std::string();
  return std::string(campo) + ": \"" + std::string(nombre) +
         "\" nombra un directorio (acaba en \"/\", \"/.\" o \"/..\"), no un fichero que cargar";
}
