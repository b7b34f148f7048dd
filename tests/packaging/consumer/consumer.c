/* A host built against the installed package: it includes the installed headers, links the
 * installed libraries (through CMake's Quorvel::Quorvel and Quorvel::QuorvelStream or through
 * pkg-config's quorvel and quorvel-stream) and checks what their calls give. */
#include <Quorvel.h>
#include <QuorvelStream.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#ifndef QUORVEL_EXPECTED_VERSION
#error "QUORVEL_EXPECTED_VERSION: the version the package reported"
#endif

static int failures = 0;

static uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

static float from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

static void expect_bits(const char *what, int i, float got, uint32_t want) {
  if (bits(got) != want) {
    printf("%s: element %d is 0x%08X, want 0x%08X\n", what, i, (unsigned)bits(got), (unsigned)want);
    ++failures;
  }
}

#if defined(_WIN32)
/* The version resource of a DLL this program actually loaded. */
static void check_file_version(const char *dll) {
  char path[MAX_PATH];
  HMODULE module = GetModuleHandleA(dll);
  if (!module || !GetModuleFileNameA(module, path, sizeof path)) {
    printf("%s is not loaded (error %lu)\n", dll, (unsigned long)GetLastError());
    ++failures;
    return;
  }
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  static char info[4096];
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  if (size == 0 || size > sizeof info || !GetFileVersionInfoA(path, 0, size, info) ||
      !VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed) {
    printf("%s has no version resource (error %lu)\n", path, (unsigned long)GetLastError());
    ++failures;
    return;
  }
  char version[64];
  snprintf(version, sizeof version, "%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS));
  if (strcmp(version, QUORVEL_EXPECTED_VERSION) != 0) {
    printf("%s has file version %s, the package says %s\n", path, version, QUORVEL_EXPECTED_VERSION);
    ++failures;
  }
}
#endif

int main(void) {
  /* The DAX's first eight closes; the outputs for period 10 come from the mpmath model in
   * python/tests/model.py, not from the library. */
  static const uint32_t input_bits[8] = {0x44CB9800, 0x44C9B429, 0x44C8D052, 0x44CAA148,
                                         0x44CA451F, 0x44C95385, 0x44CBD800, 0x44CD0571};
  static const uint32_t period10_bits[8] = {0x44CB9800, 0x44C9B429, 0x44C8D052, 0x44C8AD76,
                                            0x44C911FB, 0x44C96A7E, 0x44C9DAA7, 0x44CAAFDF};
  float input[8];
  float output[9];
  for (int i = 0; i < 8; ++i) input[i] = from_bits(input_bits[i]);

  /* Element 8 is a guard: the call must stop at its count. */
  output[8] = from_bits(0x7FA5A5A5u);
  Quorvel(input, 10, 8, output);
  for (int i = 0; i < 8; ++i) expect_bits("period 10", i, output[i], period10_bits[i]);
  expect_bits("past the count", 8, output[8], 0x7FA5A5A5u);

  /* Period 0: the first two are copied, the rest is NaN. */
  Quorvel(input, 0, 8, output);
  for (int i = 0; i < 2; ++i) expect_bits("period 0", i, output[i], input_bits[i]);
  for (int i = 2; i < 8; ++i) {
    if (!isnan(output[i])) {
      printf("period 0: element %d is %g, want NaN\n", i, (double)output[i]);
      ++failures;
    }
  }

  /* The same series through a stream, pushed in pieces of 3, 0, 1 and 4 (a push of none is one
   * too): the bits the period 10 call above gave. */
  quorvel_stream stream;
  float pushed[8];
  static const int32_t pieces[4] = {3, 0, 1, 4};
  quorvel_stream_init(&stream, 10);
  for (int p = 0, start = 0; p < 4; start += pieces[p], ++p)
    quorvel_stream_push(&stream, input + start, pieces[p], pushed + start);
  for (int i = 0; i < 8; ++i)
    expect_bits("stream, pushed in pieces", i, pushed[i], period10_bits[i]);

  /* A state saved after 5 values loads into another stream, which goes on with the same bits. */
  unsigned char image[QUORVEL_STREAM_IMAGE_SIZE];
  quorvel_stream saved, loaded;
  quorvel_stream_init(&saved, 10);
  quorvel_stream_init(&loaded, 0);
  quorvel_stream_push(&saved, input, 5, pushed);
  quorvel_stream_save(&saved, image);
  int result = quorvel_stream_load(&loaded, image, sizeof image);
  if (result != QUORVEL_STREAM_OK || quorvel_stream_count(&loaded) != 5 ||
      quorvel_stream_period(&loaded) != 10) {
    printf("stream image: load gives %d (%s), count %lld, period %ld; want 0, 5 and 10\n", result,
           quorvel_stream_message(result), (long long)quorvel_stream_count(&loaded),
           (long)quorvel_stream_period(&loaded));
    ++failures;
  } else {
    quorvel_stream_push(&loaded, input + 5, 3, pushed + 5);
    for (int i = 0; i < 8; ++i)
      expect_bits("stream, saved and loaded", i, pushed[i], period10_bits[i]);
  }

  /* The installed header's macros, against the version its package reported. */
  char header_version[32];
  snprintf(header_version, sizeof header_version, "%d.%d.%d", QUORVEL_VERSION_MAJOR,
           QUORVEL_VERSION_MINOR, QUORVEL_VERSION_PATCH);
  if (strcmp(QUORVEL_VERSION_STRING, QUORVEL_EXPECTED_VERSION) != 0 ||
      strcmp(header_version, QUORVEL_EXPECTED_VERSION) != 0 ||
      QUORVEL_VERSION !=
          QUORVEL_VERSION_MAJOR * 10000 + QUORVEL_VERSION_MINOR * 100 + QUORVEL_VERSION_PATCH) {
    printf("the header says %s (%s, %d), the package %s\n", QUORVEL_VERSION_STRING, header_version,
           QUORVEL_VERSION, QUORVEL_EXPECTED_VERSION);
    ++failures;
  }
#if defined(_WIN32)
  check_file_version("Quorvel.dll");
  check_file_version("QuorvelStream.dll");
#endif
  if (failures == 0)
    printf("consumer: Quorvel %s and its stream library work as installed\n",
           QUORVEL_EXPECTED_VERSION);
  return failures == 0 ? 0 : 1;
}
