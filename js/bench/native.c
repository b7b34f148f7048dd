// The native side of the JavaScript benchmark: loads the built library by name, as a host does,
// and prints the best time of one call over a series, in nanoseconds: separate arrays, or in place.
//   native LIBRARY ELEMENTS CALLS REPEATS PERIOD [in-place]
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void (*QuorvelFn)(const float *, int32_t, int32_t, float *);

static double now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc != 6 && !(argc == 7 && strcmp(argv[6], "in-place") == 0)) {
    fprintf(stderr, "usage: %s LIBRARY ELEMENTS CALLS REPEATS PERIOD [in-place]\n", argv[0]);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  QuorvelFn filter = library ? (QuorvelFn)dlsym(library, "Quorvel") : NULL;
  if (!filter) {
    fprintf(stderr, "%s: %s\n", argv[1], dlerror());
    return 1;
  }
  const int32_t n = atoi(argv[2]);
  const long calls = atol(argv[3]), repeats = atol(argv[4]);
  const int32_t period = atoi(argv[5]);
  float *input = malloc(sizeof(float) * (size_t)n);
  float *output = argc == 7 ? input : malloc(sizeof(float) * (size_t)n);
  // The same price-like walk as the JavaScript side.
  uint32_t state = 12345;
  float price = 1600.0f;
  for (int32_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    price += ((float)(state >> 8) / 16777216.0f - 0.5f) * 8.0f;
    input[i] = price;
  }
  double best = 1e300;
  for (long r = 0; r < repeats; ++r) {
    const double start = now_ns();
    for (long c = 0; c < calls; ++c) filter(input, period, n, output);
    const double per_call = (now_ns() - start) / (double)calls;
    if (per_call < best) best = per_call;
  }
  uint32_t last;  // printed, so that the calls cannot be left out
  memcpy(&last, &output[n - 1], sizeof last);
  printf("%.3f %08x\n", best, (unsigned)last);
  return 0;
}
