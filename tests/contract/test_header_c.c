/* The public header compiled as C, the way a C host includes it, and one call through it. */
#include <Quorvel.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  const float input[4] = {1.0f, 2.0f, 2.0f, 2.0f};
  float output[5] = {0.0f, 0.0f, 0.0f, 0.0f, -1.0f};
  /* From generators/model.py for this input at period 20; element 4 must stay untouched. */
  const uint32_t expected[5] = {0x3F800000u, 0x40000000u, 0x40290B73u, 0x40401FE1u, 0xBF800000u};
  uint32_t actual[5];
  int i;
  Quorvel(input, 20, 4, output);
  Quorvel(NULL, 20, 0, NULL);
  memcpy(actual, output, sizeof actual);
  for (i = 0; i < 5; ++i) {
    if (actual[i] != expected[i]) {
      fprintf(stderr, "index %d: expected 0x%08lX, actual 0x%08lX\n", i, (unsigned long)expected[i],
              (unsigned long)actual[i]);
      return 1;
    }
  }
  return 0;
}
