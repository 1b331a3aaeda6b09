// Preloaded into a study's processes by the runner tests: a full disk for
// the study's runs of the indices named in KSTEST_FULL_DISK_RUNS ("1,4,5"),
// as RLIMIT_FSIZE at KSTEST_FULL_DISK_BYTES. Writes past it fail with
// EFBIG, as they fail with ENOSPC on a disk that has filled; the signal the
// kernel would send instead is ignored. Every other process is left alone.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

// The index after "--study-run" on this process's command line, or -1.
static long study_run_index(void) {
  static char buf[8192];
  FILE* f = fopen("/proc/self/cmdline", "rb");
  if (f == NULL) return -1;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  for (size_t i = 0; i < n; i += strlen(buf + i) + 1) {
    if (strcmp(buf + i, "--study-run") == 0) {
      size_t next = i + strlen(buf + i) + 1;
      return next < n ? strtol(buf + next, NULL, 10) : -1;
    }
  }
  return -1;
}

__attribute__((constructor)) static void fill_the_disk(void) {
  const char* runs = getenv("KSTEST_FULL_DISK_RUNS");
  const char* bytes = getenv("KSTEST_FULL_DISK_BYTES");
  if (runs == NULL || bytes == NULL) return;
  long index = study_run_index();
  if (index < 0) return;
  for (const char* p = runs; *p != '\0';) {
    char* end = NULL;
    long i = strtol(p, &end, 10);
    if (end == p) return;
    if (i == index) {
      struct rlimit r = {strtoull(bytes, NULL, 10), strtoull(bytes, NULL, 10)};
      signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &r);
      return;
    }
    p = *end == ',' ? end + 1 : end;
  }
}
