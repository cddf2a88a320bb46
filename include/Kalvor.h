/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/*
 * Kalvor.h -- write and read 16-bit PCM RIFF WAVE files one frame at a time.
 *
 * libKalvor is a small shared library with six C functions.  A host creates
 * a handle on a file, either to write a new file or to read an existing one,
 * moves frames through it one call at a time, and destroys the handle.
 *
 * Samples cross this interface as doubles of nominal range [-1.0, 1.0).  In
 * the file they are 16-bit signed little-endian integers: a value is
 * multiplied by 32768, truncated toward zero and saturated to
 * [-32768, 32767] when written, and divided by 32768 when read.  So every
 * value in [-1.0, 1.0) reads back truncated toward zero to a multiple of
 * 1/32768, and values at or beyond full scale read back as 32767/32768 or
 * -1.0.
 *
 * Error reporting: no function returns a status.  Problems found in the
 * header of a file being read are printed on standard output as one of a
 * fixed set of messages (listed at Kalvor__constructor), and a handle whose
 * file could not be opened or whose header was rejected reads as silence.
 * A handle whose file could not be created swallows every write.
 *
 * Threads: the library has no global state and starts no threads.  One
 * handle must be used by one thread at a time; distinct handles share
 * nothing and may be used from different threads at once (their messages on
 * standard output may then interleave).  Each handle buffers its file on its
 * own, on a descriptor of its own and outside the C library's FILE streams,
 * so another thread's fflush(NULL) or exit never touches it.  The descriptor
 * is close-on-exec: programs the host starts (system, posix_spawn, exec) do
 * not inherit it.
 *
 * Signals (POSIX): a signal that interrupts a blocking open, read or write
 * (of a FIFO or a pipe), even through a handler installed without
 * SA_RESTART, is no failure: the call is made again.  A write into a pipe or
 * FIFO whose reader has gone ends the handle as a full disk does and raises
 * no SIGPIPE: the host's disposition of SIGPIPE, its signal mask and any
 * SIGPIPE already pending stay as they were.
 *
 * Cancellation (POSIX, pthread_cancel): a read or a write that a
 * cancellation cuts short leaves its handle ended.  Later writes take
 * nothing, bytes still buffered are dropped (what reached the file stays, no
 * byte reaches it twice, the sizes keep their placeholders), and later reads
 * give 0.0; the handle must still be destroyed.  A thread cancelled inside
 * Kalvor__constructor (opening a FIFO, waiting for a header) makes no handle
 * and leaves nothing open or allocated.  One cancelled inside
 * Kalvor__destructor (writing out the last bytes, also when the request was
 * already pending) closes the file and frees the handle; the last buffer is
 * dropped and the sizes keep their placeholders.  The close itself never
 * acts on a request: one pending when a reading handle is destroyed is left
 * for the host's next cancellation point.
 *
 * Run-time needs: the C library alone (on glibc also libgcc_s, which glibc
 * itself loads to cancel threads); no C++ runtime.
 *
 * Windows (Kalvor.dll): `filename` is UTF-8, and is opened through the
 * wide-character API, so every name Windows allows can be given; a name
 * that is not valid UTF-8 is taken in the ANSI code page, as the narrow
 * API takes it.  Files are binary, and other processes may read, write,
 * rename and delete a file while a handle holds it.  The handle's file is
 * not inherited by child processes.  A name that opens a pipe or a device
 * (\\.\pipe\NAME, NUL) is served as a pipe is on POSIX.  There are no
 * signals and no thread cancellation to survive: a write into a pipe whose
 * reader has gone ends the handle as a full disk does.  The messages go
 * through the C runtime's (msvcrt.dll's) standard output in text mode, so
 * their lines end in CR LF.  The DLL needs KERNEL32.dll and msvcrt.dll
 * alone.
 *
 * Pointers: a NULL handle is accepted everywhere, and the read functions
 * accept NULL output pointers; nothing is ever stored through a NULL.
 *
 * This header is plain C99 and C++.
 */
#ifndef KALVOR_H
#define KALVOR_H

#include <stdbool.h>
#include <stdint.h>

/* The version of this header, for hosts that check it when they compile.
 * The build refuses a header whose version is not the project's. */
#define KALVOR_VERSION_MAJOR 1
#define KALVOR_VERSION_MINOR 0
#define KALVOR_VERSION_PATCH 0
#define KALVOR_VERSION "1.0.0"

/* KALVOR_API marks the six exported functions.  The library itself is built
 * with hidden visibility and KALVOR_BUILDING defined; hosts include this
 * header as it is.  On Windows, a host linking a static copy defines
 * KALVOR_STATIC. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(KALVOR_STATIC)
#define KALVOR_API
#elif defined(KALVOR_BUILDING)
#define KALVOR_API __declspec(dllexport)
#else
#define KALVOR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define KALVOR_API __attribute__((visibility("default")))
#else
#define KALVOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open file: created by Kalvor__constructor, freed by Kalvor__destructor.
 * Its contents are private to the library. */
typedef struct Kalvor Kalvor;

/*
 * Creates a handle on `filename`.
 *
 * forReading false: creates the file, or truncates an existing one, and
 *   writes a 44-byte header for `channels` channels of 16-bit samples at
 *   `sampleRate` frames per second.  Neither value is checked; each is
 *   stored cut to the width of its header field.  The two size fields hold
 *   the placeholder "xxxx" until the handle is destroyed.  Nothing is
 *   printed.  If the file cannot be created (or `filename` is NULL), no file
 *   appears and every write through the handle is lost.
 *
 * forReading true: opens the file and checks its header.  `sampleRate` and
 *   `channels` are what the host expects; a file that differs is still read,
 *   after a warning.  The check prints at most these lines on standard
 *   output (each ends with a newline unless said otherwise):
 *     "Input file is not wav"            not a RIFF file, or it cannot be
 *                                        opened (or `filename` is NULL)
 *     "Input file is not supported wav"  RIFF size below 4 (but on a
 *                                        regular file of 2^32 + 8 bytes or
 *                                        more, whose size wrapped), or not
 *                                        WAVE with the fmt chunk first
 *     "Input file is not in PCM format"  fmt chunk not 16 bytes, format tag
 *                                        not 1, or samples not 16-bit
 *     "The sample rate of the file does not match"          (warning)
 *     "File has F channels while E will be read"            (warning)
 *     "The wav file is corrupt"          no data chunk; no newline
 *   A rejected file reads as silence.  An accepted one serves the samples
 *   of its data chunk: the declared data size bounds them and the file's
 *   end, at open or later, ends them earlier, on files and pipes alike.  A
 *   data size of 0 or "xxxx" (a writer that could not patch it), or a file
 *   with 2^32 or more bytes after the size field, is read to its end.
 *
 * Returns the new handle, whether or not the file could be opened or its
 * header was accepted.  Returns NULL only if the handle (which holds its
 * buffer) cannot be allocated; then nothing is opened or left behind.
 * `filename` is not kept after the call.
 */
KALVOR_API Kalvor *Kalvor__constructor(const char *filename, int32_t sampleRate, int32_t channels, bool forReading);

/*
 * Destroys `handle` and frees it.  For a handle that writes, first writes
 * out everything still buffered, then patches the two size fields of the
 * header (RIFF size and data size, each modulo 2^32) once every sample byte
 * has reached the file, then closes the file.  Until this call, a written
 * file receives its bytes in blocks as the handle's buffer fills.  If a
 * write failed (a full disk), or the output is not a regular file (a pipe),
 * the size fields keep their placeholders, which tell a reader to read to
 * the end; every complete sample on disk stays readable.  So "xxxx" in a
 * file means it is incomplete or came through a pipe.  A NULL handle is
 * ignored.  The handle must not be used afterwards.
 */
KALVOR_API void Kalvor__destructor(Kalvor *handle);

/*
 * Appends one 16-bit sample converted from `sample`.  One call is one frame
 * of a mono file.  A NaN writes 0.  Samples that cannot be written (the file
 * could not be created, the disk is full) are dropped without a report.
 * Writes through a handle opened for reading change nothing in the file,
 * and that handle then reads as silence.  A NULL handle is ignored.
 */
KALVOR_API void Kalvor__write_mono(Kalvor *handle, double sample);

/*
 * Appends two 16-bit samples, `left` then `right`: one frame of a stereo
 * file.  Two samples are written whatever the handle's channel count.
 * Otherwise as Kalvor__write_mono.
 */
KALVOR_API void Kalvor__write_stereo(Kalvor *handle, double left, double right);

/*
 * Reads the next frame and stores its first sample through `sample`; the
 * frame's other channels are skipped.  Once the data chunk (or the file) has
 * no complete sample left, stores 0.0, and so on every later call.  Stores
 * 0.0 on a handle that writes, on one whose header was rejected or whose
 * file could not be opened, and for a NULL handle.  A NULL `sample` stores
 * nothing; the frame is consumed all the same.
 */
KALVOR_API void Kalvor__read_mono(Kalvor *handle, double *sample);

/*
 * Reads the next frame and stores its first two samples through `left` and
 * `right`; further channels are skipped.  A file of one channel (or of 0)
 * gives each sample on both outputs.  If the frame's first two samples are
 * not both there, stores 0.0 through both, and so on every later call.
 * Otherwise as Kalvor__read_mono.  A NULL `left` or `right` (or both)
 * stores nothing through it; the frame is consumed all the same.
 */
KALVOR_API void Kalvor__read_stereo(Kalvor *handle, double *left, double *right);

/*
 * The types of the six functions, for a host that loads the library at run
 * time and looks the functions up by name (dlsym, GetProcAddress):
 *
 *     Kalvor__constructor_fn create;
 *     *(void **)&create = dlsym(library, "Kalvor__constructor");
 */
typedef Kalvor *(*Kalvor__constructor_fn)(const char *filename, int32_t sampleRate, int32_t channels, bool forReading);
typedef void (*Kalvor__destructor_fn)(Kalvor *handle);
typedef void (*Kalvor__write_mono_fn)(Kalvor *handle, double sample);
typedef void (*Kalvor__write_stereo_fn)(Kalvor *handle, double left, double right);
typedef void (*Kalvor__read_mono_fn)(Kalvor *handle, double *sample);
typedef void (*Kalvor__read_stereo_fn)(Kalvor *handle, double *left, double *right);

#ifdef __cplusplus
}
#endif

#endif /* KALVOR_H */
