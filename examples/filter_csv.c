/*
 * filter_csv: a host that loads the Quorvel library at run time, as an application would, and
 * filters one column of a CSV price series.
 *
 *   filter_csv [--file PATH] [--column NAME] [--period N]
 *
 * The input's first column is the time, every other column a series of numbers; the first line
 * names the columns. The output is CSV: time, price, filtered price.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Quorvel.h"

#if defined(_WIN32)
#include <windows.h>
#define QUORVEL_LIBRARY "Quorvel.dll"
#else
#include <dlfcn.h>
#include <unistd.h>
#define QUORVEL_LIBRARY "libQuorvel.so"
#endif

#define SAMPLE_FILE "eu-stock-markets.csv"
#define DEFAULT_COLUMN "DAX"
#define DEFAULT_PERIOD 20
/* Lines of a price series are short; a longer one is a sign of the wrong file. */
#define MAX_LINE 4096
#define MAX_PATH_LENGTH 4096

/* The export's own type; the convention is spelled out so that the call matches the DLL's. */
typedef void(QUORVEL_CDECL *QuorvelFunction)(const float *input, int32_t period, int32_t count,
                                             float *output);

static void fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("filter_csv: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(EXIT_FAILURE);
}

static void usage(FILE *to) {
  fprintf(to,
          "Usage: filter_csv [--file PATH] [--column NAME] [--period N]\n"
          "Filters one column of a CSV price series with the Quorvel low-pass filter and prints\n"
          "CSV: time, price, filtered price.\n"
          "  --file PATH    the series; default: %s next to this program\n"
          "  --column NAME  the column to filter; default: %s\n"
          "  --period N     the filter period in samples, a 32-bit integer; default: %d\n"
          "  --help         this text\n",
          SAMPLE_FILE, DEFAULT_COLUMN, DEFAULT_PERIOD);
}

/* The directory this program runs from, with a trailing separator, so that the library and the
 * sample are found there whatever the current directory is. */
static void program_directory(char *dir, size_t size) {
#if defined(_WIN32)
  DWORD length = GetModuleFileNameA(NULL, dir, (DWORD)size);
  if (length == 0 || length >= size) fail("cannot find the directory of this program");
  char *last = strrchr(dir, '\\');
  char *slash = strrchr(dir, '/');
  if (slash && (!last || slash > last)) last = slash;
#else
  ssize_t length = readlink("/proc/self/exe", dir, size - 1);
  if (length <= 0 || (size_t)length >= size - 1) fail("cannot find the directory of this program");
  dir[length] = '\0';
  char *last = strrchr(dir, '/');
#endif
  if (!last) fail("cannot find the directory of this program");
  last[1] = '\0';
}

static void join_path(char *out, size_t size, const char *dir, const char *name) {
  int n = snprintf(out, size, "%s%s", dir, name);
  if (n < 0 || (size_t)n >= size) fail("path too long: %s%s", dir, name);
}

/* Found by name: next to this program first, then (Linux) on the loader's search path. The current
 * directory is never searched, so a stray library there cannot stand in for ours. */
static QuorvelFunction load_quorvel(const char *dir) {
  char path[MAX_PATH_LENGTH];
  join_path(path, sizeof path, dir, QUORVEL_LIBRARY);
#if defined(_WIN32)
  HMODULE module = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) fail("cannot load %s (error %lu)", path, (unsigned long)GetLastError());
  FARPROC symbol = GetProcAddress(module, "Quorvel");
  if (!symbol) fail("%s has no export Quorvel (error %lu)", path, (unsigned long)GetLastError());
  /* Through a generic function type: GetProcAddress's own type says nothing about the arguments. */
  return (QuorvelFunction)(void (*)(void))symbol;
#else
  void *module = access(path, F_OK) == 0 ? dlopen(path, RTLD_NOW | RTLD_LOCAL)
                                         : dlopen(QUORVEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!module) fail("cannot load %s: %s", QUORVEL_LIBRARY, dlerror());
  void *symbol = dlsym(module, "Quorvel");
  if (!symbol) fail("%s has no symbol Quorvel: %s", QUORVEL_LIBRARY, dlerror());
  /* POSIX guarantees the conversion; ISO C does not allow the cast, so copy the pointer. */
  QuorvelFunction function;
  memcpy(&function, &symbol, sizeof function);
  return function;
#endif
}

/* The whole text must be an integer in int32_t's range: "20x", "" or "3000000000" are errors. */
static int32_t parse_period(const char *text) {
  char *end;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (text[0] == '\0' || isspace((unsigned char)text[0]) || *end != '\0' || errno == ERANGE ||
      value < INT32_MIN || value > INT32_MAX) {
    fail("--period: \"%s\" is not an integer from %ld to %ld", text, (long)INT32_MIN,
         (long)INT32_MAX);
  }
  return (int32_t)value;
}

/* Reads one line without its "\n" or "\r\n". Returns 0 at the end of the file. A line too long or
 * with a NUL byte in it is an error rather than being cut or read short. */
static int read_line(FILE *in, char *line, const char *file, long number) {
  size_t length = 0;
  int c;
  while ((c = getc(in)) != EOF && c != '\n') {
    if (c == '\0') fail("%s: line %ld: NUL byte", file, number);
    if (length == MAX_LINE - 1)
      fail("%s: line %ld: longer than %d characters", file, number, MAX_LINE - 1);
    line[length++] = (char)c;
  }
  if (ferror(in)) fail("%s: line %ld: read error: %s", file, number, strerror(errno));
  if (c == EOF && length == 0) return 0;
  if (length > 0 && line[length - 1] == '\r') length--;
  line[length] = '\0';
  return 1;
}

/* Splits line in place at each comma; returns the number of fields, up to max_fields. */
static size_t split(char *line, char **fields, size_t max_fields) {
  size_t count = 0;
  for (char *field = line;;) {
    char *comma = strchr(field, ',');
    if (count < max_fields) fields[count] = field;
    count++;
    if (!comma) return count;
    *comma = '\0';
    field = comma + 1;
  }
}

/* A finite decimal number and nothing else: no blanks, no "nan" or "inf", no hexadecimal. */
static int is_number(const char *text) {
  if (text[0] == '\0' || strspn(text, "0123456789+-.eE") != strlen(text)) return 0;
  char *end;
  double value = strtod(text, &end);
  /* Not isfinite(): mingw-w64's macro trips -Wconversion. NaN fails the comparison too. */
  return *end == '\0' && fabs(value) <= DBL_MAX;
}

static void *grow(void *array, size_t *capacity, size_t element_size) {
  size_t wanted = *capacity ? *capacity * 2 : 1024;
  if (wanted > SIZE_MAX / element_size) fail("out of memory");
  void *grown = realloc(array, wanted * element_size);
  if (!grown) fail("out of memory");
  *capacity = wanted;
  return grown;
}

struct Series {
  const char *time_name;  /* the header's name of the time column */
  const char *price_name; /* and of the chosen column */
  float *prices;
  char *times;          /* the time fields as written, one after the other */
  size_t *time_offsets; /* where each row's time starts in times */
  size_t rows;
};

/* Reads the whole file, checking every line: each has as many fields as the header, and every field
 * is a number. The time is kept as written, the chosen column as the binary32 nearest to it. */
static struct Series read_series(const char *file, const char *column) {
  FILE *in = fopen(file, "rb");
  if (!in) fail("%s: cannot open: %s", file, strerror(errno));

  /* A line of MAX_LINE - 1 characters has at most MAX_LINE / 2 fields. */
  static char header[MAX_LINE], line[MAX_LINE];
  static char *names[MAX_LINE / 2], *fields[MAX_LINE / 2];
  const size_t max_fields = sizeof fields / sizeof fields[0];

  long number = 1;
  if (!read_line(in, header, file, number)) fail("%s: line 1: no header line", file);
  const size_t columns = split(header, names, max_fields);
  size_t chosen = 0;
  for (size_t k = 0; k < columns; k++) {
    if (names[k][0] == '\0') fail("%s: line 1: column %zu has no name", file, k + 1);
    for (size_t j = 0; j < k; j++) {
      if (strcmp(names[j], names[k]) == 0) {
        fail("%s: line 1: column name \"%s\" appears twice", file, names[k]);
      }
    }
    if (k > 0 && strcmp(names[k], column) == 0) chosen = k;
  }
  if (chosen == 0) {
    fprintf(stderr, "filter_csv: %s: line 1: no column \"%s\"; the columns are:", file, column);
    for (size_t k = 1; k < columns; k++) fprintf(stderr, " %s", names[k]);
    fputc('\n', stderr);
    exit(EXIT_FAILURE);
  }

  struct Series series = {names[0], names[chosen], NULL, NULL, NULL, 0};
  size_t row_capacity = 0, time_capacity = 0, time_length = 0;
  while (read_line(in, line, file, ++number)) {
    const size_t count = split(line, fields, max_fields);
    if (count != columns) {
      fail("%s: line %ld: %zu field%s, but the header has %zu", file, number, count,
           count == 1 ? "" : "s", columns);
    }
    for (size_t k = 0; k < count; k++) {
      if (fields[k][0] == '\0')
        fail("%s: line %ld: column %s: empty field", file, number, names[k]);
      if (!is_number(fields[k])) {
        fail("%s: line %ld: column %s: \"%.40s\" is not a number", file, number, names[k],
             fields[k]);
      }
    }
    float price = strtof(fields[chosen], NULL);
    if (!(fabsf(price) <= FLT_MAX)) {
      fail("%s: line %ld: column %s: %s is out of binary32's range", file, number, names[chosen],
           fields[chosen]);
    }
    /* The filter counts in int32_t. */
    if (series.rows == INT32_MAX)
      fail("%s: line %ld: more rows than the filter takes", file, number);

    if (series.rows == row_capacity) {
      size_t capacity = row_capacity;
      series.prices = grow(series.prices, &capacity, sizeof *series.prices);
      series.time_offsets = grow(series.time_offsets, &row_capacity, sizeof *series.time_offsets);
    }
    const size_t time_size = strlen(fields[0]) + 1;
    while (time_capacity - time_length < time_size) {
      series.times = grow(series.times, &time_capacity, 1);
    }
    memcpy(series.times + time_length, fields[0], time_size);
    series.time_offsets[series.rows] = time_length;
    series.prices[series.rows] = price;
    time_length += time_size;
    series.rows++;
  }
  fclose(in);
  return series;
}

int main(int argc, char **argv) {
  const char *file = NULL;
  const char *column = DEFAULT_COLUMN;
  int32_t period = DEFAULT_PERIOD;

  for (int i = 1; i < argc; i++) {
    const char *option = argv[i];
    if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) {
      usage(stdout);
      return EXIT_SUCCESS;
    }
    int takes_value = strcmp(option, "--file") == 0 || strcmp(option, "--column") == 0 ||
                      strcmp(option, "--period") == 0;
    if (!takes_value) {
      fprintf(stderr, "filter_csv: unknown argument \"%s\"\n", option);
      usage(stderr);
      return EXIT_FAILURE;
    }
    if (i + 1 == argc) fail("%s needs a value", option);
    const char *value = argv[++i];
    if (strcmp(option, "--file") == 0) {
      file = value;
    } else if (strcmp(option, "--column") == 0) {
      column = value;
    } else {
      period = parse_period(value);
    }
  }

  char dir[MAX_PATH_LENGTH];
  program_directory(dir, sizeof dir);
  char sample[MAX_PATH_LENGTH];
  if (!file) {
    join_path(sample, sizeof sample, dir, SAMPLE_FILE);
    file = sample;
  }

  /* Everything is read and checked before anything is printed: a bad file gives no output. */
  struct Series series = read_series(file, column);
  QuorvelFunction quorvel = load_quorvel(dir);

  float *filtered = malloc((series.rows ? series.rows : 1) * sizeof *filtered);
  if (!filtered) fail("out of memory");
  quorvel(series.prices, period, (int32_t)series.rows, filtered);

  /* %.9g: nine significant digits read back as the same binary32. */
  printf("%s,%s,filtered\n", series.time_name, series.price_name);
  for (size_t i = 0; i < series.rows; i++) {
    if (printf("%s,%.9g,%.9g\n", series.times + series.time_offsets[i], (double)series.prices[i],
               (double)filtered[i]) < 0) {
      break;
    }
  }
  /* A closed pipe or a full disk: say so rather than end as if all was written. */
  if (fflush(stdout) != 0 || ferror(stdout)) fail("cannot write the output");

  free(filtered);
  free(series.prices);
  free(series.times);
  free(series.time_offsets);
  return EXIT_SUCCESS;
}
