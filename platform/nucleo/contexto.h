// The installation as one protocol system sees it: profiles, data directory,
// settings, time and log. A system reads its installation only through its
// context, so two systems can run side by side in one test process, each with
// its own in-memory profiles and virtual clock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/nucleo/tiempo.h"
#include "platform/perfil/perfil.h"

// Profile access of a protocol system. Results as the profile library's:
// 0 success, a negative PerfilCodigo otherwise. Records belong to the caller.
class Perfiles {
 public:
  virtual ~Perfiles() = default;
  virtual int LeerPerfilLocal(Perfil_local* reg) = 0;
  // By name, or, when `nombre` is null or blank, by the transfer identifier
  // (the profile library's rules).
  virtual int LeerPerfilSesion(const char* nombre, const T_Id_Transporte* id, Perfil_sesion* reg) = 0;
  virtual int ModificarPerfilSesion(const char* nombre, const Perfil_sesion* reg) = 0;
  // Only the selected fields (PERFIL_CAMPOS_*) of the stored session reg->sesion.
  virtual int ModificarCamposSesion(const Perfil_sesion* reg, int campos) = 0;
  virtual int LeerPerfilSesionZOP(int tipo, const char* nombre, RegistroPerfilG* reg) = 0;
  virtual int ModificarPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg) = 0;
  // Scan of the management profiles: start with *cursor = 0; PERFIL_NO_EXISTE at the end.
  virtual int BuscarSecPerfilSesionZOP(RegistroPerfilG* reg, uint64_t* cursor) = 0;
};

// The installation's profile store (libperfil).
class PerfilesAlmacen : public Perfiles {
 public:
  int LeerPerfilLocal(Perfil_local* reg) override;
  int LeerPerfilSesion(const char* nombre, const T_Id_Transporte* id, Perfil_sesion* reg) override;
  int ModificarPerfilSesion(const char* nombre, const Perfil_sesion* reg) override;
  int ModificarCamposSesion(const Perfil_sesion* reg, int campos) override;
  int LeerPerfilSesionZOP(int tipo, const char* nombre, RegistroPerfilG* reg) override;
  int ModificarPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg) override;
  int BuscarSecPerfilSesionZOP(RegistroPerfilG* reg, uint64_t* cursor) override;
};

// Profiles held in memory (tests). Names compare trimmed and without regard
// to ASCII case; look-ups by transfer identifier follow the profile library:
// kind 'l' matches CODIGO REMOTO = code B, APLIC = application and CODIGO
// LOCAL = code A (any when code A is empty); kind 's' matches CODIGO
// REMOTO, APLIC and the prefix. Counters tell how often each call was made.
class PerfilesMemoria : public Perfiles {
 public:
  // Puts records in place (replacing one of the same name).
  void PonerLocal(const Perfil_local& reg) { local_ = std::make_unique<Perfil_local>(reg); }
  void QuitarLocal() { local_.reset(); }
  void PonerSesion(const Perfil_sesion& reg);
  void PonerZOP(const RegistroPerfilG& reg);
  // The stored session of that name, or null.
  const Perfil_sesion* Sesion(const char* nombre) const;
  const RegistroPerfilG* ZOP(int tipo, const char* nombre) const;

  int LeerPerfilLocal(Perfil_local* reg) override;
  int LeerPerfilSesion(const char* nombre, const T_Id_Transporte* id, Perfil_sesion* reg) override;
  int ModificarPerfilSesion(const char* nombre, const Perfil_sesion* reg) override;
  int ModificarCamposSesion(const Perfil_sesion* reg, int campos) override;
  int LeerPerfilSesionZOP(int tipo, const char* nombre, RegistroPerfilG* reg) override;
  int ModificarPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg) override;
  int BuscarSecPerfilSesionZOP(RegistroPerfilG* reg, uint64_t* cursor) override;

  int lecturas_sesion = 0;
  int escrituras_sesion = 0;

 private:
  std::unique_ptr<Perfil_local> local_;
  std::vector<Perfil_sesion> sesiones_;
  std::vector<RegistroPerfilG> zop_;
};

// Where a protocol system's log lines go (the kernel's transition lines, the
// layers' own lines). The default writes to the process log (LogInfo).
class Registro {
 public:
  virtual ~Registro() = default;
  virtual void Linea(unsigned nivel, const char* ambito, const std::string& texto);
  // Whether a line of `nivel` would be written (callers skip formatting).
  virtual bool Activo(unsigned nivel) const;
  // An alarm: reaches the error stream whatever the level (_Alarma).
  virtual void Alarma(const char* ambito, const std::string& texto);
};

// A registro that keeps the lines (without time stamps) for tests, and
// filters them by level like the log would.
class RegistroMemoria : public Registro {
 public:
  explicit RegistroMemoria(unsigned nivel = 3) : nivel_(nivel) {}
  void Linea(unsigned nivel, const char* ambito, const std::string& texto) override;
  bool Activo(unsigned nivel) const override { return nivel <= nivel_; }
  void Alarma(const char* ambito, const std::string& texto) override;
  std::vector<std::string> lineas;
  std::vector<std::string> alarmas;  // "[scope] text"

 private:
  unsigned nivel_;
};

// The context of one protocol system. Pointers are not owned: the owner of
// the context keeps them alive as long as the system runs.
struct Contexto {
  Perfiles* perfiles = nullptr;
  Reloj* reloj = nullptr;
  Registro* registro = nullptr;
  std::string directorio_datos;
  // Settings by name (the process environment for the real engine).
  std::map<std::string, std::string> ajustes;

  // The setting's value, or `defecto` when unset or empty.
  std::string Ajuste(const std::string& nombre, const std::string& defecto = "") const;
  // The setting as an integer; `defecto` when unset or not a number.
  long AjusteEntero(const std::string& nombre, long defecto) const;
  // printf-like line through `registro`.
  void Log(unsigned nivel, const char* ambito, const char* formato, ...) const
      __attribute__((format(printf, 4, 5)));
  void LogV(unsigned nivel, const char* ambito, const char* formato, va_list ap) const;
  // printf-like alarm through `registro`.
  void Alarma(const char* ambito, const char* formato, ...) const __attribute__((format(printf, 3, 4)));
};
