/* Many series in one foreign call: the Python package hands this loop the library's own Quorvel
 * and a block of rows, so that a worker thread gives up the interpreter lock once per block rather
 * than once per series. It computes nothing itself, so the bits are the library's. */
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define QUORVEL_ROWS_EXPORT __declspec(dllexport)
#else
#define QUORVEL_ROWS_EXPORT __attribute__((visibility("default")))
#endif

/* The library's calling convention, spelled out as its header does. */
#if defined(_WIN32) && !defined(_WIN64)
typedef void(__cdecl *quorvel_function)(const float *, int32_t, int32_t, float *);
#else
typedef void (*quorvel_function)(const float *, int32_t, int32_t, float *);
#endif

/* Filters rows series of count elements each, laid out one after another in input and output. */
QUORVEL_ROWS_EXPORT void quorvel_rows(quorvel_function filter, const float *input, float *output,
                                      int64_t rows, int32_t count, int32_t period) {
  for (int64_t row = 0; row < rows; ++row) {
    size_t offset = (size_t)row * (size_t)count;
    filter(input + offset, period, count, output + offset);
  }
}
