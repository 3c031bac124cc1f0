// libplanificador: the native methods of the planner's Java class EnlaceC.
// They see whether the management server runs, send requests, list the
// presentations with their display states, and give result texts, file lists
// and the version, through the request library, the state database, the
// profile store and the management server's file-list paths.
//
// Every text crossing the boundary is converted between the system's Latin-1
// and the JNI's modified UTF-8. Every JNI call that can throw is followed by
// a check; with an exception pending a method frees what it holds and
// returns null (0 for the int methods, whose result Java then ignores).
// List methods delete each string's local reference once it is added, so a
// list of any length stays within the local-reference table. Nothing is
// shared between calls except the debug flag, read once; the layers below
// are thread-safe and no lock is taken here, so a request that waits does
// not hold up the other methods.
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/estado/estado.h"
#include "common/qvn_g/codigos.h"
#include "common/qvn_g/peticion.h"
#include "planner/nombres_jni.h"
#include "planner/textos_jni.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/version.h"
#include "server/lib/gsts.h"

extern "C" {
JNIEXPORT extern const char* ProgName;
const char* ProgName = "quirvengt";
}

namespace {

// QVN_DBGL as a decimal number, read once (0 when absent).
int Depuracion() {
  static const int nivel = [] {
    const char* v = std::getenv("QVN_DBGL");
    return v == nullptr ? 0 : static_cast<int>(std::strtol(v, nullptr, 10));
  }();
  return nivel;
}

// Display name of a state record's state.
const char* EstadoVisible(const DatosEstado& d) {
  const std::string e(d.estado, strnlen(d.estado, sizeof d.estado));
  if (e.empty() || e == "INICIO" || e == "CARGANDO" || e == "FINALIZADA") return "NO CARGADA";
  if (e == "DESCARGANDO" || e == "CARGADA") return "CARGADO TAMPON";
  if (e == "TRANSMITIENDO" || e == "TRANSMITIDA" || e == "INTERRUMPIDA") return d.estado;
  return "DESCONOCIDO";
}

// A Java string from a Latin-1 field of `ancho` bytes; null with an
// exception pending.
jstring Cadena(JNIEnv* env, const char* texto, std::size_t ancho) {
  const std::string utf = Latin1AUtf8Modificado(texto, ancho);
  jstring s = env->NewStringUTF(utf.c_str());
  if (env->ExceptionCheck()) return nullptr;
  return s;
}

// The Latin-1 text of a Java string (a null string is the empty text).
// False with an exception pending.
bool TextoDeJava(JNIEnv* env, jstring s, std::string* texto) {
  texto->clear();
  if (s == nullptr) return true;
  const char* utf = env->GetStringUTFChars(s, nullptr);
  if (utf == nullptr || env->ExceptionCheck()) {
    if (utf != nullptr) env->ReleaseStringUTFChars(s, utf);
    return false;
  }
  *texto = Utf8ModificadoALatin1(utf);
  env->ReleaseStringUTFChars(s, utf);
  return true;
}

// A java.util.ArrayList being filled.
class ListaJava {
 public:
  // False with an exception pending.
  bool Crea(JNIEnv* env) {
    env_ = env;
    jclass clase = env->FindClass("java/util/ArrayList");
    if (clase == nullptr || env->ExceptionCheck()) return false;
    const jmethodID init = env->GetMethodID(clase, "<init>", "()V");
    if (init == nullptr || env->ExceptionCheck()) {
      env->DeleteLocalRef(clase);
      return false;
    }
    add_ = env->GetMethodID(clase, "add", "(Ljava/lang/Object;)Z");
    if (add_ == nullptr || env->ExceptionCheck()) {
      env->DeleteLocalRef(clase);
      return false;
    }
    lista_ = env->NewObject(clase, init);
    env->DeleteLocalRef(clase);
    return lista_ != nullptr && !env->ExceptionCheck();
  }

  // Adds a Latin-1 field as a string and lets its reference go. False with
  // an exception pending.
  bool Anade(const char* texto, std::size_t ancho) {
    jstring s = Cadena(env_, texto, ancho);
    if (s == nullptr) return false;
    env_->CallBooleanMethod(lista_, add_, s);
    env_->DeleteLocalRef(s);
    return !env_->ExceptionCheck();
  }

  jobject Entrega() {
    jobject r = lista_;
    lista_ = nullptr;
    return r;
  }

  // Drops a list that is not handed over (on failure).
  ~ListaJava() {
    if (lista_ != nullptr) env_->DeleteLocalRef(lista_);
  }

 private:
  JNIEnv* env_ = nullptr;
  jobject lista_ = nullptr;
  jmethodID add_ = nullptr;
};

// Bounded copy of a fixed-width field into a NUL-terminated text.
std::string Campo(const char* p, std::size_t ancho) { return std::string(p, strnlen(p, ancho)); }

// The seven strings of one presentation: name, codes, application, the two
// display states and the first emission file's name.
bool AnadePresentacion(ListaJava& lista, const ItemListaPerfilG& item) {
  const std::string nombre = Campo(item.nombre, sizeof item.nombre);
  if (!lista.Anade(item.nombre, sizeof item.nombre) || !lista.Anade(item.codigo_local, sizeof item.codigo_local) ||
      !lista.Anade(item.codigo_remoto, sizeof item.codigo_remoto) || !lista.Anade(item.aplic, sizeof item.aplic)) {
    return false;
  }
  DatosEstado emision{};
  DatosEstado recepcion{};
  BD_ConsultaEstado(nombre.c_str(), &emision, &recepcion);
  if (Depuracion() != 0) {
    std::printf("[BD_ConsultaEstado][%s][L%s][R%s][%s][E%s][R%s]\n", nombre.c_str(),
                Campo(item.codigo_local, sizeof item.codigo_local).c_str(),
                Campo(item.codigo_remoto, sizeof item.codigo_remoto).c_str(),
                Campo(item.aplic, sizeof item.aplic).c_str(), Campo(emision.estado, sizeof emision.estado).c_str(),
                Campo(recepcion.estado, sizeof recepcion.estado).c_str());
    std::fflush(stdout);
  }
  const char* ve = EstadoVisible(emision);
  const char* vr = EstadoVisible(recepcion);
  if (!lista.Anade(ve, ve == emision.estado ? sizeof emision.estado : std::strlen(ve)) ||
      !lista.Anade(vr, vr == recepcion.estado ? sizeof recepcion.estado : std::strlen(vr))) {
    return false;
  }
  RegistroFicheroG fichero;
  std::memset(&fichero, 0, sizeof fichero);
  unsigned long numero = 0;
  if (LeerFicheroZOP(nombre.c_str(), &numero, &fichero) != 0) std::memset(&fichero, 0, sizeof fichero);
  return lista.Anade(fichero.nombre_fichero, sizeof fichero.nombre_fichero);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL QVN_JNI(quirvenReqC)(JNIEnv* env, jclass, jstring peticion, jstring presentacion, jint wait,
                                            jint verbose) {
  std::string p, id;
  if (!TextoDeJava(env, peticion, &p) || !TextoDeJava(env, presentacion, &id)) return 0;
  return QUIrvenG_Req(p.c_str(), id.c_str(), wait, verbose);
}

JNIEXPORT jstring JNICALL QVN_JNI(getErrorText)(JNIEnv* env, jclass, jint codigo) {
  const char* t = GetErrorText(codigo);
  return Cadena(env, t, std::strlen(t));
}

JNIEXPORT jobject JNICALL QVN_JNI(leerListaSesionesEstadosZOP)(JNIEnv* env, jclass) {
  ListaJava lista;
  if (!lista.Crea(env)) return nullptr;
  ItemListaPerfilG* items = nullptr;
  const int n = LeerListaPresentacionesFiltradas(&items, nullptr, nullptr, nullptr);
  if (Depuracion() != 0) {
    std::printf("[leerListaPresentaciones][n=%d]\n", n);
    std::fflush(stdout);
  }
  for (int i = 0; i < n; ++i) {
    if (items[i].tipo != kPerfilGPresentacion) continue;
    if (!AnadePresentacion(lista, items[i])) {
      std::free(items);
      return nullptr;
    }
  }
  std::free(items);
  return lista.Entrega();
}

JNIEXPORT jint JNICALL QVN_JNI(inicializarQuirvenG)(JNIEnv*, jclass) { return QUIrvenIsAlive(); }

JNIEXPORT jstring JNICALL QVN_JNI(ficherosEnviados)(JNIEnv* env, jclass, jstring presentacion, jboolean emision) {
  std::string id;
  if (!TextoDeJava(env, presentacion, &id)) return nullptr;
  char ruta[256] = "";
  GSTS_ListaFicheros(emision ? 'E' : 'R', id.c_str(), ruta, sizeof ruta);
  return Cadena(env, ruta, sizeof ruta);
}

JNIEXPORT jstring JNICALL QVN_JNI(getVersion)(JNIEnv* env, jclass) {
  const char* v = Version();
  return Cadena(env, v, std::strlen(v));
}

JNIEXPORT jobject JNICALL QVN_JNI(ficherosAEnviar)(JNIEnv* env, jclass, jstring presentacion) {
  std::string id;
  if (!TextoDeJava(env, presentacion, &id)) return nullptr;
  ListaJava lista;
  if (!lista.Crea(env)) return nullptr;
  // An empty name would walk the entries of every presentation.
  if (id.find_first_not_of(' ') == std::string::npos) return lista.Entrega();
  RegistroFicheroG fichero;
  unsigned long numero = 0;
  for (;;) {
    std::memset(&fichero, 0, sizeof fichero);
    if (LeerFicheroZOP(id.c_str(), &numero, &fichero) != 0) break;
    if (!lista.Anade(fichero.nombre_fichero, sizeof fichero.nombre_fichero)) return nullptr;
  }
  return lista.Entrega();
}

}  // extern "C"
