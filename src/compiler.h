/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* compiler.h -- what the library asks of the compiler: where code is laid
 * out.  C and C++ alike.
 *
 * The per-frame path is laid out straight at every optimisation level:
 * KALVOR_RARELY marks the branches a file takes at most once per buffer (a
 * refill, a flush, its end, a failure), KALVOR_NOINLINE keeps their code
 * out of line, and KALVOR_INLINE puts the steps of a frame into the
 * exported function even at -Os.  A compiler without GCC's attributes gets
 * plain code. */
#ifndef KALVOR_COMPILER_H
#define KALVOR_COMPILER_H

#if defined(__GNUC__) || defined(__clang__)
#define KALVOR_RARELY(condition) __builtin_expect(!!(condition), 0)
#define KALVOR_NOINLINE __attribute__((noinline))
#define KALVOR_INLINE inline __attribute__((always_inline))
#else
#define KALVOR_RARELY(condition) (condition)
#define KALVOR_NOINLINE
#define KALVOR_INLINE inline
#endif

#endif /* KALVOR_COMPILER_H */
