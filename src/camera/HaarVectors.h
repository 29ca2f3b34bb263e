#pragma once

// Which vector widths the face scorer's loops are built with: 128-bit wherever the
// compiler targets SSE2, 256-bit (chosen at run time) on x86-64 as well.
#if defined(__SSE2__)
#include <emmintrin.h>
#define KESTRO_HAAR_SSE2 1
#endif
#if defined(__x86_64__) && KESTRO_HAAR_SSE2
#include <immintrin.h>
#define KESTRO_HAAR_AVX2 1
#endif
