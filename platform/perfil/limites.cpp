/*
 * Finds the first text field of a profile or file-entry record that fills its whole width and so
 * has no room for its NUL. Tables give each field's listed name, offset and width, and one
 * template walks them over the raw record. The result is the message from MotivoLimite, or an
 * empty string when every field checked fits.
 */
#include "platform/perfil/limites.h"

#include <cstring>

namespace {

struct CampoTexto {
  const char* nombre;
  size_t desplazamiento;
  size_t ancho;
};

// Offset and width come from the struct itself, so a resized field needs no change in the tables;
// a new text field does need its own entry.
#define CAMPO(nombre, registro, campo) \
  CampoTexto { nombre, offsetof(registro, campo), sizeof(registro::campo) }

// Table order decides which field is reported when several are too long. The APLIC QVN items are
// an array of fields, so MotivoLimites checks them on its own.
const CampoTexto kCamposPerfilG[] = {
    CAMPO("PRESENTACION", RegistroPerfilG, presentacion),
    CAMPO("CODIGO LOCAL", RegistroPerfilG, codigo_local),
    CAMPO("CODIGO REMOTO", RegistroPerfilG, codigo_remoto),
    CAMPO("APLIC", RegistroPerfilG, aplic),
    CAMPO("NOMBRE LOCAL", RegistroPerfilG, nombre_local),
    CAMPO("DESCRIPCION REMOTO", RegistroPerfilG, descripcion_remoto),
    CAMPO("VER ZOP REMOTA", RegistroPerfilG, ver_zop_remota),
    CAMPO("VERSION CRIPTOGRAFIA", RegistroPerfilG, version_criptografia),
    CAMPO("CONFIDENCIALIDAD", RegistroPerfilG, confidencialidad),
    CAMPO("AUTENTICACION", RegistroPerfilG, autenticacion),
    CAMPO("LABEL LOCAL", RegistroPerfilG, label_local),
    CAMPO("LABEL REMOTA", RegistroPerfilG, label_remota),
    CAMPO("DESCRIPCION APLIC", RegistroPerfilG, descripcion_aplic),
    CAMPO("PRV EMISION", RegistroPerfilG, prv_emision),
    CAMPO("PRV RECEPCION", RegistroPerfilG, prv_recepcion),
    CAMPO("PST EMISION", RegistroPerfilG, pst_emision),
    CAMPO("PST RECEPCION", RegistroPerfilG, pst_recepcion),
    CAMPO("EXCEPCION", RegistroPerfilG, excepcion),
    CAMPO("DIRECTORIO TAMPON", RegistroPerfilG, directorio_tampon),
    CAMPO("NUM SESIONES QVN", RegistroPerfilG, num_sesiones_qvn),
    CAMPO("DESTINO RECEPCION", RegistroPerfilG, destino_recepcion),
    CAMPO("TABLA CONVERSION EMISION", RegistroPerfilG, tabla_conversion_emision),
    CAMPO("TABLA CONVERSION RECEPCION", RegistroPerfilG, tabla_conversion_recepcion),
    CAMPO("SALVAR COMO", RegistroPerfilG, salvar_como),
};

const CampoTexto kCamposFicheroG[] = {
    CAMPO("PRESENTACION", RegistroFicheroG, presentacion),
    CAMPO("NOMBRE FICHERO", RegistroFicheroG, nombre_fichero),
    CAMPO("LONGITUD REGISTRO", RegistroFicheroG, longitud_registro),
    CAMPO("ORDEN FICHERO", RegistroFicheroG, orden_fichero),
};

#undef CAMPO

template <size_t N>
std::string Recorre(const void* registro, const CampoTexto (&campos)[N]) {
  const char* base = static_cast<const char*>(registro);
  for (const CampoTexto& c : campos) {
    const char* p = base + c.desplazamiento;
    // strnlen stops at the field's width, so an unterminated text is not read into the next field.
    // In a 10-byte field nine letters and a NUL pass, while ten letters are refused.
    const size_t largo = strnlen(p, c.ancho);
    if (largo == c.ancho) return MotivoLimite(c.nombre, std::string_view(p, largo), LimiteDeAncho(c.ancho));
  }
  return std::string();
}

}  // namespace

std::string MotivoLimites(const RegistroPerfilG& r) {
  std::string m = Recorre(&r, kCamposPerfilG);
  // The loop runs only while no reason has been found, so a table field takes precedence and the
  // first overlong item ends the search.
  for (int i = 0; m.empty() && i < kMaxAplicQvn; ++i) {
    if (strnlen(r.aplic_qvn[i], sizeof r.aplic_qvn[i]) == sizeof r.aplic_qvn[i])
      m = MotivoLimite("APLIC QVN", std::string_view(r.aplic_qvn[i], sizeof r.aplic_qvn[i]),
                       LimiteDeAncho(sizeof r.aplic_qvn[i]));
  }
  return m;
}

std::string MotivoLimites(const RegistroFicheroG& f) { return Recorre(&f, kCamposFicheroG); }
