/*
 * QuorvelStream: the Quorvel filter over a live series, one value or one block at a time.
 *
 * A stream continues where it stopped: split a series into pushes of any sizes, 0 and 1 included,
 * and the outputs are bit for bit those of one Quorvel() call on the whole series with separate
 * input and output arrays (an in-place Quorvel() call differs from element 3 on, as its contract
 * says; a stream never does). Elements 0 and 1 are bit copies, as in that call.
 *
 *   quorvel_stream s;
 *   quorvel_stream_init(&s, 20);
 *   quorvel_stream_push(&s, &price, 1, &filtered);   the next bar
 *   quorvel_stream_peek(&s, &forming, &preview);      the bar still forming; s unchanged
 *   quorvel_stream_amend(&s, &corrected, &filtered);  the last bar, corrected after its close
 *
 * A bank runs many streams, each with its own period, one new value per stream per call.
 *
 * A state saves to a fixed-size byte image (QUORVEL_STREAM_IMAGE_SIZE bytes, little-endian, with
 * a magic, a version and a checksum; docs/stream.md gives its layout) that loads on any build of
 * the library, for the same continuation bit for bit. A damaged, truncated, foreign or
 * newer-version image is refused.
 *
 * Contract, as Quorvel()'s: results bit-exact on every platform and host floating-point setting;
 * every function runs under IEEE default handling and gives the caller's settings back. The caller
 * owns every state; the library allocates nothing, keeps nothing between calls, starts no thread
 * and leaves errno alone. Calls on distinct states may run on several threads at once.
 */
#ifndef QUORVEL_STREAM_H
#define QUORVEL_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "Quorvel.h" /* QUORVEL_CDECL and the version */

#ifdef __cplusplus
extern "C" {
#endif

/* A stream's state, owned by the caller: 64 bytes, opaque, copied as bytes (a copy is a stream
 * of its own from there on), never valid before quorvel_stream_init() or a successful
 * quorvel_stream_load(). Its bytes are this build's only: save an image to keep or move it. */
typedef struct quorvel_stream {
  uint64_t opaque_[8];
} quorvel_stream;

#define QUORVEL_STREAM_IMAGE_SIZE 48

/* Results of the functions that can fail; quorvel_stream_message() describes each. */
enum {
  QUORVEL_STREAM_OK = 0,
  QUORVEL_STREAM_NULL = 1,           /* a required pointer is null */
  QUORVEL_STREAM_EMPTY = 2,          /* amend before any value was pushed */
  QUORVEL_STREAM_TRUNCATED = 3,      /* an image shorter than QUORVEL_STREAM_IMAGE_SIZE */
  QUORVEL_STREAM_EXTENDED = 4,       /* an image longer than QUORVEL_STREAM_IMAGE_SIZE */
  QUORVEL_STREAM_FOREIGN = 5,        /* not a stream state image (its magic differs) */
  QUORVEL_STREAM_NEWER = 6,          /* an image of a later layout version than this library's */
  QUORVEL_STREAM_DAMAGED = 7,        /* its checksum or its fields do not hold */
  QUORVEL_STREAM_BANK_TOO_SMALL = 8, /* fewer bytes than quorvel_stream_bank_size() */
  QUORVEL_STREAM_BANK_ALIGNMENT = 9, /* bank memory not 8-byte aligned */
  QUORVEL_STREAM_BANK_STREAMS = 10,  /* a stream count below 0 or above the largest bank */
  QUORVEL_STREAM_COUNTS_DIFFER = 11, /* streams for one bank that have seen different counts */
  QUORVEL_STREAM_INDEX = 12,         /* a bank index outside [0, streams) */
  QUORVEL_STREAM_RANGE = 13          /* a finite binary64 value beyond binary32's range */
};

/* A sentence for a result above, static and never null ("unknown result" for any other value). */
const char *QUORVEL_CDECL quorvel_stream_message(int result);

/* A new stream with this period; any int32 period gives Quorvel()'s bits for it. */
void QUORVEL_CDECL quorvel_stream_init(quorvel_stream *stream, int32_t period);

/* Continues the series with input[0 .. count-1] and writes their outputs to output[0 .. count-1].
 * count <= 0: nothing is read or written, so either array may be null. output may be input itself:
 * each input element is read at its step, before that step's output is written, so in place the
 * bits are those of separate arrays. Long pushes on separate arrays take Quorvel()'s fast paths. */
void QUORVEL_CDECL quorvel_stream_push(quorvel_stream *stream, const float *input, int32_t count,
                                       float *output);

/* What pushing *value would write, without pushing it: the stream is unchanged. */
void QUORVEL_CDECL quorvel_stream_peek(const quorvel_stream *stream, const float *value,
                                       float *output);

/* Replaces the last value pushed with *value, and writes what pushing *value instead would have
 * written. QUORVEL_STREAM_EMPTY, with nothing changed, if nothing was pushed yet. */
int QUORVEL_CDECL quorvel_stream_amend(quorvel_stream *stream, const float *value, float *output);

int32_t QUORVEL_CDECL quorvel_stream_period(const quorvel_stream *stream);
/* The number of values pushed so far. */
int64_t QUORVEL_CDECL quorvel_stream_count(const quorvel_stream *stream);

/* Writes the stream's state image. */
void QUORVEL_CDECL quorvel_stream_save(const quorvel_stream *stream,
                                       unsigned char image[QUORVEL_STREAM_IMAGE_SIZE]);

/* A stream from a saved image of size bytes, the coefficients recomputed from its period. On any
 * result but QUORVEL_STREAM_OK the stream is left unchanged. */
int QUORVEL_CDECL quorvel_stream_load(quorvel_stream *stream, const unsigned char *image,
                                      size_t size);

/* A bank of streams in memory the caller owns: quorvel_stream_bank_size(streams) bytes (0 for a
 * count below 0 or too large), 8-byte aligned. All its streams have seen the same number of
 * values; each push, peek or amend takes input[0 .. streams-1], one value per stream, and writes
 * output[0 .. streams-1]. The streams run side by side in SIMD lanes, with each stream's bits. */
typedef struct quorvel_stream_bank quorvel_stream_bank;

size_t QUORVEL_CDECL quorvel_stream_bank_size(int32_t streams);

/* A new bank in memory of size bytes, stream i with periods[i]. */
int QUORVEL_CDECL quorvel_stream_bank_init(void *memory, size_t size, int32_t streams,
                                           const int32_t *periods);

/* A bank of streams[0 .. count-1], which must all have seen the same number of values. */
int QUORVEL_CDECL quorvel_stream_bank_from_streams(void *memory, size_t size, int32_t count,
                                                   const quorvel_stream *streams);

/* Stream index of the bank, as a stream of its own (to save, or to go on alone). */
int QUORVEL_CDECL quorvel_stream_bank_get(const quorvel_stream_bank *bank, int32_t index,
                                          quorvel_stream *stream);

void QUORVEL_CDECL quorvel_stream_bank_push(quorvel_stream_bank *bank, const float *input,
                                            float *output);
/* As quorvel_stream_bank_push, from binary64 values, each rounded to the nearest binary32 first (as
 * a host converting them would). A finite value that would round to an infinity is refused:
 * QUORVEL_STREAM_RANGE, with nothing pushed. output may start where input does, and must not
 * overlap it otherwise. */
int QUORVEL_CDECL quorvel_stream_bank_push_double(quorvel_stream_bank *bank, const double *input,
                                                  float *output);
void QUORVEL_CDECL quorvel_stream_bank_peek(const quorvel_stream_bank *bank, const float *input,
                                            float *output);
int QUORVEL_CDECL quorvel_stream_bank_amend(quorvel_stream_bank *bank, const float *input,
                                            float *output);

int32_t QUORVEL_CDECL quorvel_stream_bank_streams(const quorvel_stream_bank *bank);
int64_t QUORVEL_CDECL quorvel_stream_bank_count(const quorvel_stream_bank *bank);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_STREAM_H */
