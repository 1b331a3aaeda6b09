// Preloaded by the runner tests: the bytes that malloc, calloc and realloc
// hand out over the life of a process, summed and written at its exit to
// the file that KSTEST_ALLOC_TOTAL names. Without that variable the process
// is only counted, never told. glibc's own entry points do the allocating,
// so no symbol lookup runs inside malloc.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t n);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_realloc(void* p, size_t n);

static unsigned long long handed_out;

static void count(size_t n) {
  __atomic_fetch_add(&handed_out, (unsigned long long)n, __ATOMIC_RELAXED);
}

void* malloc(size_t n) {
  count(n);
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
  count(n * size);
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  count(n);
  return __libc_realloc(p, n);
}

__attribute__((destructor)) static void tell_the_total(void) {
  const char* path = getenv("KSTEST_ALLOC_TOTAL");
  if (path == NULL) return;
  unsigned long long total = __atomic_load_n(&handed_out, __ATOMIC_RELAXED);
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%llu\n", total);
  fclose(f);
}
