/* Saves stream state images with the native library, for js.stream to load in the module: one
 * line in per image, "<period> <cut> <bits>..." (binary32 bits in hex), pushed as two pushes
 * split at cut; one line out, the image's 48 bytes in hex.
 *
 *   cc -I include js/test/stream_images.c build/linux/bin/libQuorvelStream.so */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QuorvelStream.h"

enum { MAX_VALUES = 4096 };

int main(void) {
  static char line[16 * MAX_VALUES];
  static float values[MAX_VALUES];
  static float outputs[MAX_VALUES];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char* at = line;
    const long period = strtol(at, &at, 10);
    const long cut = strtol(at, &at, 10);
    int n = 0;
    for (char* next = at;; at = next) {
      const uint32_t word = (uint32_t)strtoul(at, &next, 16);
      if (next == at || n == MAX_VALUES) {
        break;
      }
      memcpy(&values[n++], &word, sizeof word);
    }
    if (cut < 0 || cut > n) {
      fprintf(stderr, "stream_images: cut %ld outside 0..%d\n", cut, n);
      return 2;
    }
    quorvel_stream stream;
    quorvel_stream_init(&stream, (int32_t)period);
    quorvel_stream_push(&stream, values, (int32_t)cut, outputs);
    quorvel_stream_push(&stream, values + cut, n - (int32_t)cut, outputs + cut);
    unsigned char image[QUORVEL_STREAM_IMAGE_SIZE];
    quorvel_stream_save(&stream, image);
    for (int i = 0; i < QUORVEL_STREAM_IMAGE_SIZE; ++i) {
      printf("%02x", image[i]);
    }
    printf("\n");
  }
  return 0;
}
