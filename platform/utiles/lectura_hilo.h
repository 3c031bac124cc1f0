// Bytes of a file read ahead by a thread of their own, in blocks of 1 MB:
// the thread reads in order from a starting offset, a few blocks ahead of the
// reader, and the reader takes the bytes out of the blocks already read, in
// the same order. The reading counterpart of BloquesEnHilo
// (platform/utiles/bloques_hilo.h): the sending engine reads its buffer file
// so, and the copy out of the page cache leaves its thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class LecturaEnHilo {
 public:
  // Reads up to `n` bytes at offset `posicion` into `destino`: the count
  // read, below `n` only at the end of the file; or -1 with errno. Called
  // by the thread, or by the reader in Lee; never by both at once.
  using Productor = std::function<long long(unsigned char* destino, size_t n, long long posicion)>;

  LecturaEnHilo() = default;
  ~LecturaEnHilo() { Para(); }
  LecturaEnHilo(const LecturaEnHilo&) = delete;
  LecturaEnHilo& operator=(const LecturaEnHilo&) = delete;

  // Starts the thread reading from `posicion` with `productor`; a thread
  // already running is stopped first and what it read ahead is dropped.
  // False when the blocks cannot be had or the thread cannot start (nothing
  // runs then). The thread blocks every signal but those of a fault.
  bool Inicia(long long posicion, Productor productor);
  bool Activo() const { return activo_; }
  // Copies the next `n` bytes into `destino`. When they are not read yet,
  // waits for the thread if it is reading them, else reads their block
  // itself: a thread that waits for a processor does not hold the reader up.
  // Returns the count copied: below `n` only at the end of the file (Fin)
  // or at a failed read (Error); neither when the thread is not running (0
  // then).
  size_t Lee(void* destino, size_t n);
  // The reader met the end of the file / a failed read of the thread.
  bool Fin() const { return fin_; }
  bool Error() const { return error_ != 0; }
  // Stops the thread and drops what it read ahead. Once it returned, the
  // thread no longer touches the file: its descriptor may be closed.
  void Para();

 private:
  static constexpr size_t kBloque = 1 << 20;
  static constexpr int kBloques = 4;

  void Bucle();      // the thread
  bool Siguiente();  // the reader moves to the next block read
  // Reads the block after the filled ones (`l` held, released meanwhile).
  void LeeBloque(std::unique_lock<std::mutex>& l);

  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<unsigned char[]> bloques_[kBloques];
  // Under mu_: blocks are filled after the oldest one filled (`primero_`,
  // the reader's); `llenos_` counts those not yet given back; the next one
  // is read from `siguiente_`, by one side at a time (`leyendo_`).
  size_t tamanos_[kBloques] = {};
  int primero_ = 0;
  int llenos_ = 0;
  long long siguiente_ = 0;
  bool leyendo_ = false;
  bool acabado_ = false;  // no block follows the filled ones
  int fallo_ = 0;         // errno of the read that ended them (0: the end)
  bool parar_ = false;
  // The reader's: whether it holds block `primero_`, how much of it it took.
  bool en_bloque_ = false;
  size_t usado_ = 0;
  bool fin_ = false;
  int error_ = 0;
  bool activo_ = false;
  Productor productor_;
  std::thread hilo_;
};
