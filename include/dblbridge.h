/* dblbridge: move arrays of doubles between VBA and native code.
 *
 * Four operations, each taking an address (of an array or a procedure) and a
 * signed 32-bit count, and returning a signed 32-bit integer. The library
 * makes the reciprocal sequence 1/1, 1/2, 1/3, ... and reports the sum of the
 * doubles it receives, added in index order and truncated toward zero to 32
 * bits, so every transfer can be checked. A negative count is treated as 0.
 * The results do not depend on the caller's floating-point settings: the
 * library computes rounding to nearest with every exception masked, gives the
 * caller its settings back, and runs the caller's procedure in them. */
#ifndef DBLBRIDGE_H
#define DBLBRIDGE_H

#include <stdint.h>

/* Calling convention of the exports and of ArrayCallback: the standard
 * Windows convention (callee removes its arguments) on 32-bit Windows, the
 * platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define DBLBRIDGE_CALL __stdcall
#else
#define DBLBRIDGE_CALL
#endif

/* Export marker. The Windows module takes its export table from its
 * definition file, so nothing is needed there when building it; consumers
 * on Windows import through the import library. */
#if defined(DBLBRIDGE_BUILDING)
#if defined(_WIN32)
#define DBLBRIDGE_API
#else
#define DBLBRIDGE_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define DBLBRIDGE_API __declspec(dllimport)
#else
#define DBLBRIDGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's procedure for the callback operations: gets the address of
 * the library's buffer and its element count, returns a 32-bit result. The
 * buffer is valid only while the procedure runs. No exception (C++ or
 * structured) and no VBA error may leave the procedure: one that reaches
 * the host's handlers through the module (as the 64-bit module's unwind
 * tables allow) leaves the call without freeing its buffer or giving back
 * the caller's floating-point settings. A null procedure is not called, and
 * the operation returns 0. */
typedef int32_t(DBLBRIDGE_CALL *ArrayCallback)(double *elements, int32_t length);

/* Copies the first `length` doubles of `source` (never written) and returns
 * their index-order sum truncated to 32 bits. */
DBLBRIDGE_API int32_t DBLBRIDGE_CALL receiveVBA(const double *source, int32_t length);

/* Writes 1/1, 1/2, ... into the first min(limit, 1000) elements of `target`,
 * leaves the rest untouched, and returns how many it wrote. */
DBLBRIDGE_API int32_t DBLBRIDGE_CALL deliverVBA(double *target, int32_t limit);

/* Calls `proc` once with a library buffer of `length` doubles holding
 * 1/1, 1/2, ... and returns what `proc` returned. */
DBLBRIDGE_API int32_t DBLBRIDGE_CALL trigger_writeVBA(ArrayCallback proc, int32_t length);

/* Calls `proc` once with a zero-filled library buffer of `length` doubles
 * and returns the index-order sum of what it left there, truncated to 32
 * bits; the value `proc` returns is ignored. */
DBLBRIDGE_API int32_t DBLBRIDGE_CALL trigger_readVBA(ArrayCallback proc, int32_t length);

#ifdef __cplusplus
}
#endif

#endif /* DBLBRIDGE_H */
