#include "denormals.hxx"

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

void flushDenormalsToZero()
{
#if defined(__SSE__) || defined(__x86_64__)
  // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
  _mm_setcsr(_mm_getcsr() | 0x8040);
#elif defined(__aarch64__)
  // FPCR: FZ (bit 24) flushes denormal inputs and results to zero.
  uint64_t fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= (uint64_t)1 << 24;
  __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__arm__) && defined(__ARM_FP)
  // FPSCR: the same FZ bit, for the VFP unit of 32-bit ARM.
  uint32_t fpscr;
  __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr));
  fpscr |= (uint32_t)1 << 24;
  __asm__ __volatile__("vmsr fpscr, %0" : : "r"(fpscr));
#endif
}
