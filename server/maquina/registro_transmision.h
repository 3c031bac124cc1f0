// The transfer record: one XML document per finished transfer whose profile
// asks for it (TIPO DE CARGA 'B'), for a database loader outside the system.
// The document is made as "<dir>/BD/<tid>" and, once complete, moved to
// "<dir>/BD/log/<tid>.0000", where the loader picks it up. BD and BD/log
// must exist. Nothing in the system reads the document back.
//
// Document (ISO-8859-1), line ends exactly as shown:
//   <?xml version="1.0" encoding="iso-8859-1"?><quirvenBD xmlns="..."><registrarTransmision>\n
//   <transmision><idTransmision>..</idTransmision><presentacion>..</presentacion>
//   <sentido>E</sentido>  then <name>value</name> per field  </transmision>\n
//   one <fichero>...</fichero>\n per transferred ".rel" entry (result 0)
//   </registrarTransmision></quirvenBD>\n
// Values have '&', '<' and '>' replaced by their entity references, and C0
// control characters (bytes below 32) dropped, so the document stays
// well-formed whatever a file name holds.
#pragma once

#include <string>
#include <vector>

#include "common/estado/estado.h"
#include "server/core/campo_valores.h"

namespace qvn::srv {

// Root element and namespace of the document.
inline constexpr const char* kRaizRegistroBD = "quirvenBD";
inline constexpr const char* kEspacioRegistroBD = "urn:quirven:registro-transmision";

// A value as element content: entities for & < >, C0 controls dropped.
std::string TextoXml(const std::string& valor);

class RegistroTransmision : public IBDSerializacion {
 public:
  RegistroTransmision(const std::string& tid, const std::string& presentacion, char sentido);

  void SetFicheroRel(const std::string& ruta) { rel_ = ruta; }
  void AgregarCampo(const std::string& nombre, const std::string& valor);

  // Changes nothing; true.
  bool LeerRegistro(std::string* directorio) override;
  // Writes and moves the document; true. Throws std::logic_error
  // "Transmision invalida" (no identifier or presentation, a direction other
  // than 'E'/'R', or a transfer identifier that cannot name a file),
  // "[fopen]:<system text>" when the document cannot be made, and
  // "[rename]:<system text>" when it is still not moved after 10 attempts
  // (the document then stays in BD).
  bool EscribirRegistro(std::string* directorio) override;

  // The document's text (items up to the file list come first; the file
  // elements from the ".rel" file, when set).
  std::string Documento() const;

 private:
  std::string tid_;
  std::string presentacion_;
  char sentido_;
  std::string rel_;
  std::vector<CampoValores> campos_;
};

}  // namespace qvn::srv
