// Key files written over others (EscribeClave, RestauraClave): what a
// public key never replaces, and one writer at a time in a key directory.
#include "platform/claves/fichero_clave.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "common/testkit/espera.h"
#include "common/testkit/testkit.h"
#include "crypto/pkey.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

// For the calling thread only, drops the capabilities that let root read
// any file, so a file without read permission is unreadable to root too;
// puts them back when it ends.
class SinLecturaDeRoot {
 public:
  SinLecturaDeRoot() {
    if (::syscall(SYS_capget, &cab_, antes_) != 0) return;
    __user_cap_data_struct sin[2];
    std::memcpy(sin, antes_, sizeof sin);
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) sin[cap / 32].effective &= ~(1u << (cap % 32));
    puestas_ = ::syscall(SYS_capset, &cab_, sin) == 0;
  }
  ~SinLecturaDeRoot() {
    if (puestas_) ::syscall(SYS_capset, &cab_, antes_);
  }
  SinLecturaDeRoot(const SinLecturaDeRoot&) = delete;
  SinLecturaDeRoot& operator=(const SinLecturaDeRoot&) = delete;

 private:
  __user_cap_header_struct cab_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct antes_[2] = {};
  bool puestas_ = false;
};

// Whether the thread `tid` of this process is waiting in flock.
bool EnFlock(pid_t tid) {
  if (tid == 0) return false;
  const int fd = ::open(("/proc/self/task/" + std::to_string(tid) + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[64] = {};
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return n > 0 && std::string(buf).rfind(std::to_string(SYS_flock) + " ", 0) == 0;
}

class FicheroClave : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    dir_ = inst_.path("claves");
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    char err[QVNCR_ERR_SIZE] = {};
    key_ = QVNCR_PKEY_new_rsa(1024, err);
    ASSERT_NE(key_, nullptr) << err;
  }
  void TearDown() override {
    if (key_ != nullptr) QVNCR_PKEY_free(key_);
  }
  std::string Ruta(const std::string& nombre) const { return dir_ + "/" + nombre; }
  // The key's PEM text as the doors write it: its public half, or its
  // private key under a password.
  std::string Pem(bool publica) {
    const std::string otro = inst_.path("pem");
    ::mkdir(otro.c_str(), 0700);
    char err[QVNCR_ERR_SIZE] = {};
    EXPECT_EQ(QVNCR_PKEY_write(key_, otro.c_str(), "k", publica ? 1 : 0, publica ? nullptr : "pw", err), 1) << err;
    return ReadFile(otro + "/k");
  }
  // What the name holds: a link's target, or a file's bytes.
  static std::string Tiene(const std::string& ruta) {
    char destino[4096];
    const ssize_t n = ::readlink(ruta.c_str(), destino, sizeof destino);
    return n >= 0 ? "-> " + std::string(destino, static_cast<size_t>(n)) : ReadFile(ruta);
  }

  std::string dir_;
  EVP_PKEY* key_ = nullptr;
};

std::string Sustituye(std::string texto, const std::string& de, const std::string& por) {
  for (size_t p = texto.find(de); p != std::string::npos; p = texto.find(de, p + por.size()))
    texto.replace(p, de.size(), por);
  return texto;
}

// A public key is written over no file that holds a private key block on
// any line, nor over one that cannot be read (it may hold one); the file
// stays as it was and the refusal names it. A private key is still written
// over each of them, the former kept.
TEST_F(FicheroClave, APublicKeyNeverReplacesWhatMayBeAPrivateKey) {
  const std::string publica = Pem(true);
  const std::string privada = Pem(false);  // "-----BEGIN ENCRYPTED PRIVATE KEY-----"
  ASSERT_EQ(privada.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
  const std::string certificado = "-----BEGIN CERTIFICATE-----\nMIIBszCCAV2gAwIBAgIU\n-----END CERTIFICATE-----\n";
  WriteFile(inst_.path("privada.pem"), privada);
  const std::string kPrivada = " es una clave privada: no se sustituye por una clave publica";
  const std::string kIlegible = " no se puede leer (";
  enum Forma { kFichero, kEnlace, kSinPermiso };
  const struct Caso {
    const char* nombre;
    Forma forma;
    std::string contenido;  // a link's target for kEnlace
    std::string motivo;     // after the path in the refusal
  } casos[] = {
      {"COMENTARIO", kFichero, "# clave de la entidad 000000001\n" + privada, kPrivada},
      {"CERTIFICADO", kFichero, certificado + Sustituye(privada, "ENCRYPTED", "RSA"), kPrivada},
      {"PUBLICA_Y_EC", kFichero, publica + Sustituye(privada, "ENCRYPTED", "EC"), kPrivada},
      {"CRLF", kFichero, "\r\n" + Sustituye(privada, "\n", "\r\n"), kPrivada},
      {"GRANDE", kFichero, publica + std::string(70 * 1024, '#') + "\n", kIlegible + "mas de 64 KiB)"},
      {"ENLACE", kEnlace, inst_.path("privada.pem"), kIlegible + "es un enlace)"},
      {"SIN_PERMISO", kSinPermiso, privada, kIlegible},
  };
  std::string saltados;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string ruta = Ruta(c.nombre);
    if (c.forma == kEnlace) {
      ASSERT_EQ(::symlink(c.contenido.c_str(), ruta.c_str()), 0);
    } else {
      WriteFile(ruta, c.contenido);
    }
    if (c.forma == kSinPermiso) {
      ASSERT_EQ(::chmod(ruta.c_str(), 0), 0);
    }
    const std::string antes = c.forma == kEnlace ? "-> " + c.contenido : c.contenido;
    std::string guardada, error;
    {
      SinLecturaDeRoot sin_lectura;
      if (c.forma == kSinPermiso) {
        const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          // Root that keeps its capabilities reads any file: this row proves nothing here.
          ::close(fd);
          std::cout << "[ SALTADO ] " << c.nombre << ": el fichero sin permiso de lectura se lee\n";
          saltados += std::string(" ") + c.nombre;
          continue;
        }
      }
      EXPECT_FALSE(EscribeClave(key_, dir_.c_str(), c.nombre, true, nullptr, &guardada, &error));
      EXPECT_EQ(error.rfind(ruta + c.motivo, 0), 0u) << error;
      EXPECT_TRUE(guardada.empty());
      EXPECT_FALSE(FileExists(ruta + ".anterior"));
      EXPECT_FALSE(FileExists(Ruta(std::string(".") + c.nombre + ".nueva")));
    }
    ::chmod(ruta.c_str(), 0600);
    EXPECT_EQ(Tiene(ruta), antes);
    if (c.forma == kSinPermiso) {
      ASSERT_EQ(::chmod(ruta.c_str(), 0), 0);
    }
    {
      SinLecturaDeRoot sin_lectura;
      EXPECT_TRUE(EscribeClave(key_, dir_.c_str(), c.nombre, false, "pw", &guardada, &error)) << error;
    }
    EXPECT_EQ(guardada, std::string(c.nombre) + ".anterior");
    ::chmod((ruta + ".anterior").c_str(), 0600);
    EXPECT_EQ(Tiene(ruta + ".anterior"), antes);
    EXPECT_NE(ReadFile(ruta).find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  }
  if (!saltados.empty()) GTEST_SKIP() << "casos no comprobados (sin permiso de lectura, se lee):" << saltados;
}

// A door that writes or restores a key waits while another holds the key
// directory, then does its whole work: the former key is kept.
TEST_F(FicheroClave, OneWriterAtATimeInAKeyDirectory) {
  std::string guardada, error;
  ASSERT_TRUE(EscribeClave(key_, dir_.c_str(), "K", false, "pw", &guardada, &error)) << error;
  const std::string primera = ReadFile(Ruta("K"));
  const struct {
    const char* nombre;
    std::function<bool()> paso;      // run in another thread while the directory is held
    std::function<void()> comprueba;  // after it ends
  } pasos[] = {
      {"EscribeClave",
       [&] { return EscribeClave(key_, dir_.c_str(), "K", false, "pw", &guardada, &error); },
       [&] {
         EXPECT_EQ(guardada, "K.anterior");
         EXPECT_EQ(ReadFile(Ruta("K.anterior")), primera);
         EXPECT_NE(ReadFile(Ruta("K")), primera);
       }},
      {"RestauraClave", [&] { return RestauraClave(dir_.c_str(), "K", "K.anterior"); },
       [&] {
         EXPECT_EQ(ReadFile(Ruta("K")), primera);
         EXPECT_FALSE(FileExists(Ruta("K.anterior")));
       }},
  };
  for (const auto& p : pasos) {
    SCOPED_TRACE(p.nombre);
    const std::string k = ReadFile(Ruta("K"));
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> hecho{false};
    bool ok = false;
    std::thread t([&] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      ok = p.paso();
      hecho = true;
    });
    // It waits for the directory; nothing changed meanwhile.
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return hecho || EnFlock(tid); }));
    EXPECT_FALSE(hecho) << "no espero al que tiene el directorio";
    EXPECT_EQ(ReadFile(Ruta("K")), k);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    t.join();
    EXPECT_TRUE(ok) << error;
    p.comprueba();
  }
}

}  // namespace
