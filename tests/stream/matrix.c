/* One side of the interchange matrix: a state saved by one build of the stream library loads on
 * every other build for the same continuation, bit for bit. This program is the C side on each
 * build (Linux, win32 and win64 under Wine); docs/stream-interchange.md gives the files it reads
 * and writes, which any other side (a binding) reads and writes the same way.
 *
 *   matrix cases <work>                 writes <work>/cases/: the series, periods and prefixes,
 *                                       and the batch Quorvel() bits of each whole series
 *   matrix save <work> <name>           per case: pushes the prefix, writes the state image to
 *                                       <work>/saved/<name>/<case>.image, pushes the rest and
 *                                       writes all the outputs to <work>/saved/<name>/<case>.out
 *   matrix load <work> <name> <saver>   per case: loads <work>/saved/<saver>/<case>.image, pushes
 *                                       the rest and writes its outputs (from element prefix on) to
 *                                       <work>/loaded/<name>/<saver>/<case>.out
 *
 * The folders exist before it runs. Under Wine, <work> is best a relative path (the driver runs
 * every side from inside the work folder and passes "."): a Unix path is not a Windows one.
 * Pushes come in pieces of sizes 0 to 3 and now and then long ones, some in place, so that both
 * the one-step path and the long-push paths carry a state across the save. */
#include <Quorvel.h>
#include <QuorvelStream.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kCount = 2048, kPathSize = 512 };

static const int32_t kPeriods[] = {2, 20, 200};
/* 0: the image of a stream that has seen nothing; 1, 2, 3: the bit copies and the first step;
 * the last ones: long pushes on both sides of the save, and a save at the very end. */
static const int32_t kPrefixes[] = {0, 1, 2, 3, 1537, kCount};

typedef struct {
  char name[64];
  int32_t period;
  int32_t prefix;
  float input[kCount];
  uint32_t expected[kCount];
} Case;

static uint32_t next_random(uint32_t *x) {
  *x ^= *x << 13;
  *x ^= *x >> 17;
  *x ^= *x << 5;
  return *x;
}

static uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

static float float_of(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

static const char *work = ".";

static int fail(const char *what, const char *path) {
  fprintf(stderr, "matrix: %s: %s\n", what, path);
  return 1;
}

/* The series of case number k: a price-like random walk from 100, steps of up to 100/256 either
 * way, so no NaN, infinity or subnormal. */
static void make_series(uint32_t k, float *series) {
  uint32_t x = (k + 1u) * 2654435761u + 1u;
  float level = 100.0f;
  int i;
  for (i = 0; i < kCount; ++i) {
    level += (float)((int)(next_random(&x) % 201u) - 100) / 256.0f;
    series[i] = level;
  }
}

static void write_bits(FILE *f, const char *key, const float *values, int count) {
  int i;
  fprintf(f, "%s", key);
  for (i = 0; i < count; ++i) {
    fprintf(f, "%c%08lX", i == 0 ? ' ' : ',', (unsigned long)bits_of(values[i]));
  }
  fprintf(f, "\n");
}

/* Reads "<key> <hex>,<hex>,..." from the current line of f into bits; the number read, or -1. */
static int read_bits(FILE *f, const char *key, uint32_t *bits, int most) {
  char word[32];
  int n = 0, c;
  if (fscanf(f, "%31s", word) != 1 || strcmp(word, key) != 0) return -1;
  c = fgetc(f);
  if (c == '\n') return 0;
  if (c != ' ') return -1;
  for (;;) {
    unsigned long v;
    if (n == most || fscanf(f, "%8lx", &v) != 1) return -1;
    bits[n++] = (uint32_t)v;
    c = fgetc(f);
    if (c == '\n' || c == EOF) return n;
    if (c != ',') return -1;
  }
}

static int read_case(const char *path, Case *c) {
  FILE *f = fopen(path, "r");
  uint32_t input[kCount];
  char line[256];
  long period = 0, prefix = -1;
  int ok = f != NULL, i;
  /* Comment lines, then "period <p>", "prefix <n>", "input ..." and "expected ...". */
  while (ok && fgets(line, sizeof line, f) != NULL && line[0] == '#') {
  }
  ok = ok && sscanf(line, "period %ld", &period) == 1;
  ok = ok && fgets(line, sizeof line, f) != NULL && sscanf(line, "prefix %ld", &prefix) == 1;
  ok = ok && prefix >= 0 && prefix <= kCount;
  ok = ok && read_bits(f, "input", input, kCount) == kCount;
  ok = ok && read_bits(f, "expected", c->expected, kCount) == kCount;
  if (f != NULL) fclose(f);
  if (!ok) return fail("not a case file of this program's series length", path);
  c->period = (int32_t)period;
  c->prefix = (int32_t)prefix;
  for (i = 0; i < kCount; ++i) c->input[i] = float_of(input[i]);
  return 0;
}

/* Pushes input[from .. to-1] in pieces, writing output[from .. to-1]; seed picks the pieces. */
static void push_pieces(quorvel_stream *s, const float *input, int32_t from, int32_t to,
                        float *output, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 7u;
  while (from < to) {
    const uint32_t r = next_random(&x);
    int32_t size = (r % 8u == 0) ? (int32_t)((r >> 8) % 700u) : (int32_t)((r >> 8) % 4u);
    if (size > to - from) size = to - from;
    if (r % 5u == 1u) {
      /* In place: the output array holds the input when the push starts. */
      memcpy(output + from, input + from, (size_t)size * sizeof *input);
      quorvel_stream_push(s, output + from, size, output + from);
    } else {
      quorvel_stream_push(s, input + from, size, output + from);
    }
    from += size;
  }
}

static int write_outputs(const char *path, const float *outputs, int count) {
  FILE *f = fopen(path, "w");
  if (f == NULL) return fail("cannot write", path);
  write_bits(f, "outputs", outputs, count);
  return fclose(f) == 0 ? 0 : fail("cannot write", path);
}

static void case_name(char *name, size_t size, int32_t period, int32_t prefix) {
  snprintf(name, size, "period%ld-prefix%ld", (long)period, (long)prefix);
}

static int write_cases(void) {
  static Case c;
  static float output[kCount];
  char path[kPathSize];
  FILE *index;
  uint32_t k = 0;
  size_t p, q;
  snprintf(path, sizeof path, "%s/cases/index.txt", work);
  index = fopen(path, "w");
  if (index == NULL) return fail("cannot write", path);
  for (p = 0; p < sizeof kPeriods / sizeof *kPeriods; ++p) {
    for (q = 0; q < sizeof kPrefixes / sizeof *kPrefixes; ++q, ++k) {
      FILE *f;
      make_series(k, c.input);
      Quorvel(c.input, kPeriods[p], kCount, output);
      case_name(c.name, sizeof c.name, kPeriods[p], kPrefixes[q]);
      snprintf(path, sizeof path, "%s/cases/%s.txt", work, c.name);
      f = fopen(path, "w");
      if (f == NULL) return fail("cannot write", path);
      fprintf(f,
              "# A stream interchange case: save after the prefix, load, push the rest; the\n"
              "# continuation's bits are expected[prefix ..], one Quorvel() call's.\n");
      fprintf(f, "period %ld\nprefix %ld\n", (long)kPeriods[p], (long)kPrefixes[q]);
      write_bits(f, "input", c.input, kCount);
      write_bits(f, "expected", output, kCount);
      if (fclose(f) != 0) return fail("cannot write", path);
      fprintf(index, "%s\n", c.name);
    }
  }
  return fclose(index) == 0 ? 0 : fail("cannot write", "the case index");
}

/* Runs save or load over every case of cases/index.txt. */
static int run(const char *mode, const char *name, const char *saver) {
  static Case c;
  static float output[kCount];
  char path[kPathSize], line[128];
  FILE *index;
  int done = 0;
  snprintf(path, sizeof path, "%s/cases/index.txt", work);
  index = fopen(path, "r");
  if (index == NULL) return fail("no case index (run \"matrix cases\" first)", path);
  while (fgets(line, sizeof line, index) != NULL) {
    quorvel_stream s;
    unsigned char image[QUORVEL_STREAM_IMAGE_SIZE];
    FILE *f;
    line[strcspn(line, "\r\n")] = '\0';
    snprintf(path, sizeof path, "%s/cases/%s.txt", work, line);
    if (read_case(path, &c) != 0) return 1;
    memset(output, 0, sizeof output);
    if (strcmp(mode, "save") == 0) {
      quorvel_stream_init(&s, c.period);
      push_pieces(&s, c.input, 0, c.prefix, output, (uint32_t)c.prefix);
      quorvel_stream_save(&s, image);
      snprintf(path, sizeof path, "%s/saved/%s/%s.image", work, name, line);
      f = fopen(path, "wb");
      if (f == NULL || fwrite(image, 1, sizeof image, f) != sizeof image)
        return fail("cannot write", path);
      if (fclose(f) != 0) return fail("cannot write", path);
      snprintf(path, sizeof path, "%s/saved/%s/%s.out", work, name, line);
    } else {
      size_t size;
      int result;
      snprintf(path, sizeof path, "%s/saved/%s/%s.image", work, saver, line);
      f = fopen(path, "rb");
      if (f == NULL) return fail("cannot read", path);
      /* One byte more than an image, so that a longer file is refused as the library refuses it. */
      size = fread(image, 1, sizeof image, f);
      if (size == sizeof image && fgetc(f) != EOF) ++size;
      fclose(f);
      result = quorvel_stream_load(&s, image, size);
      if (result != QUORVEL_STREAM_OK) return fail(quorvel_stream_message(result), path);
      snprintf(path, sizeof path, "%s/loaded/%s/%s/%s.out", work, name, saver, line);
    }
    /* Another split than the saver's, so that the pieces do not line up across the save. */
    push_pieces(&s, c.input, c.prefix, kCount, output, (uint32_t)c.period);
    /* A saver writes the whole series, a loader what it continued with. */
    if (saver == NULL ? write_outputs(path, output, kCount)
                      : write_outputs(path, output + c.prefix, kCount - c.prefix)) {
      return 1;
    }
    ++done;
  }
  fclose(index);
  printf("matrix %s: %d cases as %s%s%s\n", mode, done, name, saver != NULL ? " from " : "",
         saver != NULL ? saver : "");
  return done > 0 ? 0 : fail("no case in the index of", work);
}

int main(int argc, char **argv) {
  if (argc >= 3) work = argv[2];
  if (argc == 3 && strcmp(argv[1], "cases") == 0) return write_cases();
  if (argc == 4 && strcmp(argv[1], "save") == 0) return run("save", argv[3], NULL);
  if (argc == 5 && strcmp(argv[1], "load") == 0) return run("load", argv[3], argv[4]);
  fprintf(stderr,
          "usage: matrix cases <work> | matrix save <work> <name> | matrix load <work> <name> "
          "<saver>\n");
  return 2;
}
