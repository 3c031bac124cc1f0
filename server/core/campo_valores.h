// A name with an ordered list of text values (duplicates allowed), with a
// one-line text form (name=value,value with quoting and escapes) and its
// parser, and an XML form. No fixed limits: texts of any length.
//
// A byte is blank when, taken as a signed 8-bit number, it is at most 32:
// the space, the control characters and every byte from 128 to 255.
#pragma once

#include <string>
#include <vector>

namespace qvn::srv {

class CampoValores {
 public:
  CampoValores() = default;
  explicit CampoValores(const std::string& nombre);
  CampoValores(const std::string& nombre, const std::string& valor);
  CampoValores(const std::string& nombre, const std::vector<std::string>& valores);

  std::string GetNombre() const { return nombre_; }
  int SetNombre(const std::string& nombre);
  // Index -1 stands for the only value: empty unless there is exactly one.
  // An index at or beyond the count gives an empty text.
  std::string GetValor(int indice = -1) const;
  // Index -1: appends to an empty field, replaces the only value, and does
  // nothing (0) with more than one. Other index: replaces that value, 0
  // beyond the count.
  int SetValor(const std::string& valor, int indice = -1);
  int AgregarValor(const std::string& valor);
  int SetValores(const std::vector<std::string>& valores);
  std::vector<std::string>& GetValores() { return valores_; }
  const std::vector<std::string>& GetValores() const { return valores_; }
  // Removes the first value equal to `valor`: 1, or 0 when none is equal.
  int BorrarValor(const std::string& valor);
  std::size_t NumValores() const { return valores_.size(); }
  bool EsMultiple() const { return valores_.size() > 1; }
  bool EstaVacio() const { return valores_.empty(); }
  void LimpiarValores() { valores_.clear(); }
  void Limpiar();

  bool operator==(const CampoValores& otro) const = default;

  // One element per value, "<p:name>value</p:name>" (or "<name>..." without
  // prefix), concatenated; the characters &, < and > of the values are
  // written as entity references. No value gives an empty text.
  std::string ElementoXml(const std::string& prefijo = std::string()) const;
  // "name=v1,v2": name and values quoted as needed (Entrecomillar).
  std::string Texto() const;
  // Replaces name and values by those read from a text form.
  void Analizar(const std::string& texto);

  // Quotes a text for the text form when it needs it: a blank first or last
  // byte, a comma, an equals sign, CR, LF, or a leading double quote; inside
  // quotes a backslash and a double quote are escaped with a backslash, LF
  // and CR become \n and \r. A text that needs no quotes is returned as is.
  static std::string Entrecomillar(const std::string& texto);
  // Removes blank bytes at both ends.
  static std::string Recortar(const std::string& texto);
  // &, < and > as the XML entity references.
  static std::string EscapaXml(const std::string& texto);

 private:
  std::string nombre_;
  std::vector<std::string> valores_;
};

}  // namespace qvn::srv
