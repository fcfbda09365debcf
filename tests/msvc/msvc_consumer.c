/* A program built the way Visual Studio builds one: compiled in MSVC mode, as
 * C and again as C++, and linked with the linker's default options against
 * dblbridge.lib. It has no C runtime: its own entry point, and the few kernel32
 * calls it needs. It calls the four operations through the header's
 * declarations, checks every result and, on x86, that every call leaves ESP
 * where it was, prints each failure and a summary, and exits with the number
 * of failures. */
#include <dblbridge.h>

#ifdef __cplusplus
extern "C" {
#endif
/* The compiler's marker for a program that uses floating point, which the C
 * runtime would otherwise define. */
int _fltused;
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define LANGUAGE "C++"
#else
#define LANGUAGE "C"
#endif
#if defined(_M_IX86)
#define ARCHITECTURE "x86"
#define STACK_NOTE ", each with ESP unchanged"
#else
#define ARCHITECTURE "x64"
#define STACK_NOTE ""
#endif

#define CAPACITY 1200
#define MOST_DELIVERED 1000
static const double untouched = -7.0;

/* Kept off the stack: a large frame would need the runtime's stack probe. */
static double target[CAPACITY];
static double source[CAPACITY];

/* The caller's values: halves, quarters and whole numbers of both signs. */
static double sample(int32_t i) { return (double)((i * 7) % 13 - 6) * 0.25 + (double)(i % 3); }

/* The index-order sum of the first count samples, truncated toward zero. */
static int32_t sampleSum(int32_t count) {
  double sum = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    sum += sample(i);
  }
  return (int32_t)sum;
}

static int32_t callbackLength;

/* Returns how many of the elements are the library's 1/1, 1/2, ... exactly. */
static int32_t DBLBRIDGE_CALL countReciprocals(double *elements, int32_t length) {
  int32_t exact = 0;
  callbackLength = length;
  for (int32_t i = 0; i < length; ++i) {
    exact += elements[i] == 1.0 / (double)(i + 1);
  }
  return exact;
}

/* Fills the buffer with the samples; the library ignores the result. */
static int32_t DBLBRIDGE_CALL writeSamples(double *elements, int32_t length) {
  callbackLength = length;
  for (int32_t i = 0; i < length; ++i) {
    elements[i] = sample(i);
  }
  return -1;
}

enum Operation { DELIVER, RECEIVE, WRITE_VIA_CALLBACK, READ_VIA_CALLBACK, MISDECLARED };
static const char *const operationNames[] = {"deliverVBA", "receiveVBA", "trigger_writeVBA",
                                             "trigger_readVBA", "misdeclared procedure"};

#if defined(_M_IX86)
/* A procedure that leaves its arguments on the stack, called as one that
 * removes them: it shows that the ESP check sees an unbalanced call. Read
 * through a volatile pointer, so that the compiler cannot see the mismatch. */
static int32_t __cdecl leavesArguments(double *elements, int32_t length) {
  (void)elements;
  return length;
}
static ArrayCallback volatile misdeclared;
#endif

/* Calls one operation and stores how far the call moved ESP (0 on x64, where
 * the caller always removes the arguments). */
static int32_t call(enum Operation operation, int32_t count, int32_t *stackShift) {
  int32_t result = 0;
  unsigned int before = 0, after = 0;
#if defined(_M_IX86)
  __asm { mov before, esp }
#endif
  switch (operation) {
  case DELIVER:
    result = deliverVBA(target, count);
    break;
  case RECEIVE:
    result = receiveVBA(source, count);
    break;
  case WRITE_VIA_CALLBACK:
    result = trigger_writeVBA(countReciprocals, count);
    break;
  case READ_VIA_CALLBACK:
    result = trigger_readVBA(writeSamples, count);
    break;
  case MISDECLARED:
#if defined(_M_IX86)
    result = misdeclared(target, count);
#endif
    break;
  }
#if defined(_M_IX86)
  /* Puts ESP back, so that an unbalanced call is reported rather than
   * crashing the program; writing ESP also makes the compiler address this
   * frame through EBP. */
  /* clang-format off */
  __asm {
    mov after, esp
    mov esp, before
  }
  /* clang-format on */
#endif
  *stackShift = (int32_t)(after - before);
  return result;
}

static void print(const char *text) {
  unsigned long length = 0, written = 0;
  while (text[length] != '\0') {
    ++length;
  }
  WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

static void printNumber(int32_t value) {
  char digits[12];
  int at = (int)sizeof digits - 1;
  unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    digits[--at] = '-';
  }
  print(digits + at);
}

static int failures;

static void fail(enum Operation operation, int32_t count, const char *what, int32_t got,
                 int32_t expected) {
  ++failures;
  print("FAIL ");
  print(operationNames[operation]);
  print(" count ");
  printNumber(count);
  print(": ");
  print(what);
  print(" ");
  printNumber(got);
  print(", expected ");
  printNumber(expected);
  print("\n");
}

static void expect(enum Operation operation, int32_t count, const char *what, int32_t got,
                   int32_t expected) {
  if (got != expected) {
    fail(operation, count, what, got, expected);
  }
}

/* Elements of the target that deliverVBA wrote wrongly or touched beyond n. */
static int32_t wrongElements(int32_t n) {
  int32_t wrong = 0;
  for (int32_t i = 0; i < CAPACITY; ++i) {
    wrong += target[i] != (i < n ? 1.0 / (double)(i + 1) : untouched);
  }
  return wrong;
}

static void check(enum Operation operation, int32_t count) {
  int32_t n = count < 0 ? 0 : count;
  int32_t stackShift = 0;
  int32_t result = 0;
  callbackLength = -1;
  for (int32_t i = 0; i < CAPACITY; ++i) {
    target[i] = untouched;
  }
  result = call(operation, count, &stackShift);
  expect(operation, count, "ESP moved by", stackShift, 0);
  switch (operation) {
  case DELIVER:
    n = n < MOST_DELIVERED ? n : MOST_DELIVERED;
    expect(operation, count, "result", result, n);
    expect(operation, count, "wrong or touched elements", wrongElements(n), 0);
    break;
  case RECEIVE:
    expect(operation, count, "result", result, sampleSum(n));
    break;
  case WRITE_VIA_CALLBACK:
    expect(operation, count, "result", result, n);
    expect(operation, count, "procedure's length", callbackLength, n);
    break;
  case READ_VIA_CALLBACK:
    expect(operation, count, "result", result, sampleSum(n));
    expect(operation, count, "procedure's length", callbackLength, n);
    break;
  case MISDECLARED:
    break;
  }
}

#ifdef __cplusplus
extern "C"
#endif
    void __cdecl mainCRTStartup(void) {
  static const int32_t counts[] = {-3, 0, 1, 999, 1000, 1001, CAPACITY};
  const int32_t cases = (int32_t)(sizeof counts / sizeof counts[0]);
  for (int32_t i = 0; i < CAPACITY; ++i) {
    source[i] = sample(i);
  }
  for (int operation = DELIVER; operation <= READ_VIA_CALLBACK; ++operation) {
    for (int32_t i = 0; i < cases; ++i) {
      check((enum Operation)operation, counts[i]);
    }
  }
#if defined(_M_IX86)
  {
    int32_t stackShift = 0;
    misdeclared = (ArrayCallback)(void (*)(void))leavesArguments;
    call(MISDECLARED, 1, &stackShift);
    expect(MISDECLARED, 1, "ESP moved by", stackShift, -8);
  }
#endif
  print(LANGUAGE " consumer, " ARCHITECTURE ": ");
  printNumber(4 * cases);
  print(failures == 0 ? " calls gave the expected results" STACK_NOTE "\n"
                      : " calls made, some failed\n");
  ExitProcess((unsigned int)failures);
}
