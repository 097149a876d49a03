// One object of T for each thread that asks, made on first use and deleted
// when its thread ends.
//
// The object lives on the heap behind a thread key, not in a thread_local
// variable: mingw-w64 frees a thread's thread_local storage before it runs
// the destructors of the objects in it, so a thread_local string or vector
// was destroyed from freed memory as each worker ended, which now and then
// crashed a Windows program at the end of a run, or hung it in the thread
// exit. Our thread_local variables hold plain values only; anything with a
// destructor goes in a slot.
#pragma once

#include <pthread.h>

#include <new>

namespace pixmill::platform {

template <class T>
class ThreadSlot {
 public:
  ThreadSlot() noexcept { made_ = pthread_key_create(&key_, &Delete) == 0; }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  // This thread's object; nullptr only when there was no memory for it.
  T* Get() noexcept {
    if (!made_) return nullptr;
    if (void* held = pthread_getspecific(key_)) return static_cast<T*>(held);
    T* object = new (std::nothrow) T();
    if (object && pthread_setspecific(key_, object) != 0) {
      delete object;
      return nullptr;
    }
    return object;
  }

  // This thread's object if it has one; never makes it.
  T* Find() const noexcept { return made_ ? static_cast<T*>(pthread_getspecific(key_)) : nullptr; }

 private:
  static void Delete(void* object) { delete static_cast<T*>(object); }

  pthread_key_t key_{};
  bool made_ = false;
};

}  // namespace pixmill::platform
