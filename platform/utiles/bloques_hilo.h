// Bytes handed to a thread of their own in blocks of 256 KB: the producer
// copies them in, in order, and goes on; the thread passes each full block
// (and the last, partial one) to a consumer, in the same order. The
// converters digest their files this way, beside their reading and writing,
// and the receiving engine writes its buffer file so.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class BloquesEnHilo {
 public:
  // Bytes of a block, and blocks the thread may hold (handed over or being
  // filled). Small blocks keep short what a Drena still has to hand over and
  // wait for (a receiving engine's synchronisation point waits for it); 4 MB
  // in all may be on their way.
  static constexpr size_t kBloque = 1 << 18;
  static constexpr int kBloques = 16;

  // Takes one block; false stops the consumption (the rest is dropped).
  using Consumidor = std::function<bool(const unsigned char* datos, size_t n)>;

  BloquesEnHilo() = default;
  ~BloquesEnHilo() { Abandona(); }
  BloquesEnHilo(const BloquesEnHilo&) = delete;
  BloquesEnHilo& operator=(const BloquesEnHilo&) = delete;

  // Starts the thread with its consumer. False when the first block cannot
  // be had or the thread cannot start (nothing runs then); the other blocks
  // are had when the bytes reach them, and one that cannot be had stops the
  // consumption as a refused block does. The thread blocks
  // every signal but those of a fault: a signal sent to the process goes to
  // the caller's threads.
  bool Inicia(Consumidor consumidor);
  bool Activo() const { return activo_; }
  // Hands `n` bytes over. False once the consumer has refused a block.
  bool Anade(const void* datos, size_t n);
  // Waits until the thread has consumed every block handed over, then gives
  // the bytes added since (a partial block) to the consumer on the caller's
  // thread; the thread goes on running for what comes next. True when the
  // consumer took every block so far (also when the thread is not running
  // and none was refused).
  bool Drena();
  // Hands the last bytes over and waits for the thread to consume them all
  // and end. True when the consumer took every block.
  bool Termina();
  // Stops the thread; what was not consumed yet is dropped.
  void Abandona();

 private:
  void Bucle();
  void Entrega();  // hands the block being filled over (waits for a free one)
  void Para();
  bool Reserva(int b);  // has block b (allocated once, kept); false without memory

  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<unsigned char[]> bloques_[kBloques];
  size_t llenos_[kBloques] = {};  // bytes of each block handed over
  int primero_ = 0;               // oldest block handed over
  int entregados_ = 0;            // blocks handed over, not yet consumed
  int actual_ = 0;                // block being filled: the one after them
  size_t usado_ = 0;              // bytes in it
  bool fin_ = false;
  std::atomic<bool> fallo_{false};
  bool activo_ = false;
  Consumidor consumidor_;
  std::thread hilo_;
};
