// The resolver behind the lazy entry points that cmake/lazy_stubs.sh writes:
// the first call of a function opens its library (with everything it needs)
// and from then on the function's slot holds the function itself.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
extern const char* const zazuv_lazy_sonames[];
extern const char* const zazuv_lazy_names[];
extern const unsigned char zazuv_lazy_library_of[];
extern const unsigned long zazuv_lazy_count;
extern void* zazuv_lazy_slots[];

void* zazuv_lazy_resolve(unsigned long index) {
  static std::mutex mutex;  // one library opened at a time
  static void* handles[256];
  std::lock_guard hold(mutex);
  if (index >= zazuv_lazy_count) std::abort();
  const unsigned lib = zazuv_lazy_library_of[index];
  if (handles[lib] == nullptr) {
    // As the loader would have at the start: every symbol bound now, and
    // visible to what is opened later.
    handles[lib] = ::dlopen(zazuv_lazy_sonames[lib], RTLD_NOW | RTLD_GLOBAL);
    if (handles[lib] == nullptr) {
      std::fprintf(stderr, "zazuv: a library could not be loaded: %s\n", ::dlerror());
      std::abort();
    }
  }
  void* fn = ::dlsym(handles[lib], zazuv_lazy_names[index]);
  if (fn == nullptr) {
    std::fprintf(stderr, "zazuv: %s is missing from %s\n", zazuv_lazy_names[index], zazuv_lazy_sonames[lib]);
    std::abort();
  }
  __atomic_store_n(&zazuv_lazy_slots[index], fn, __ATOMIC_RELEASE);
  return fn;
}
}
