/* The C99 complex functions of the Universal CRT (ucrtbase.dll) that wine 8.0 leaves as
 * stubs, which abort the process when called: numpy's Windows build calls crealf while it
 * loads, and numpy and scipy import about forty more of them.
 *
 * complex_functions_fill() writes, over each such stub of the ucrtbase.dll loaded in this
 * process, a jump to the function of the same name here, computed by mingw-w64's own
 * C99 complex library. It touches only code that is wine's stub for that very name (the
 * stub's 24 bytes, checked byte for byte, and the name it reports), so a function that
 * wine implements stays as it is, and on Windows nothing is filled.
 * tests/windows/wine_site/sitecustomize.py calls it under wine, before anything imports
 * numpy; tests/windows/run.sh builds this file with x86_64-w64-mingw32-gcc.
 *
 * The Universal CRT's complex types are structures, not C99's _Complex: _Fcomplex holds
 * two floats, _Dcomplex two doubles, and _Lcomplex two long doubles, which are doubles
 * under MSVC; the structures here have the same layouts, so the calls pass them as the
 * CRT's callers do. */
#include <complex.h>
#include <string.h>
#include <windows.h>

typedef struct {
    float v[2];
} fcomplex;
typedef struct {
    double v[2];
} dcomplex; /* _Dcomplex and _Lcomplex */

static float _Complex from_f(fcomplex z) { return __builtin_complex(z.v[0], z.v[1]); }
static double _Complex from_d(dcomplex z) { return __builtin_complex(z.v[0], z.v[1]); }
static fcomplex to_f(float _Complex z) { return (fcomplex){{crealf(z), cimagf(z)}}; }
static dcomplex to_d(double _Complex z) { return (dcomplex){{creal(z), cimag(z)}}; }

/* complex to complex, in double and in float; the long double forms are the double ones */
#define COMPLEX_TO_COMPLEX(fn)                                            \
    static dcomplex fill_##fn(dcomplex z) { return to_d(fn(from_d(z))); } \
    static fcomplex fill_##fn##f(fcomplex z) { return to_f(fn##f(from_f(z))); }
COMPLEX_TO_COMPLEX(cacos)
COMPLEX_TO_COMPLEX(cacosh)
COMPLEX_TO_COMPLEX(casin)
COMPLEX_TO_COMPLEX(casinh)
COMPLEX_TO_COMPLEX(catan)
COMPLEX_TO_COMPLEX(catanh)
COMPLEX_TO_COMPLEX(ccos)
COMPLEX_TO_COMPLEX(ccosh)
COMPLEX_TO_COMPLEX(cexp)
COMPLEX_TO_COMPLEX(clog)
COMPLEX_TO_COMPLEX(conj)
COMPLEX_TO_COMPLEX(cproj)
COMPLEX_TO_COMPLEX(csin)
COMPLEX_TO_COMPLEX(csinh)
COMPLEX_TO_COMPLEX(csqrt)
COMPLEX_TO_COMPLEX(ctan)
COMPLEX_TO_COMPLEX(ctanh)

/* complex to real */
#define COMPLEX_TO_REAL(fn)                                       \
    static double fill_##fn(dcomplex z) { return fn(from_d(z)); } \
    static float fill_##fn##f(fcomplex z) { return fn##f(from_f(z)); }
COMPLEX_TO_REAL(cabs)
COMPLEX_TO_REAL(carg)
COMPLEX_TO_REAL(cimag)
COMPLEX_TO_REAL(creal)

static double fill_norm(dcomplex z) { return z.v[0] * z.v[0] + z.v[1] * z.v[1]; }
static float fill_normf(fcomplex z) { return z.v[0] * z.v[0] + z.v[1] * z.v[1]; }
static dcomplex fill_clog10(dcomplex z) { return to_d(clog(from_d(z)) / 2.302585092994045684); }
static fcomplex fill_clog10f(fcomplex z) { return to_f(clogf(from_f(z)) / 2.30258509f); }
static dcomplex fill_cpow(dcomplex x, dcomplex y) { return to_d(cpow(from_d(x), from_d(y))); }
static fcomplex fill_cpowf(fcomplex x, fcomplex y) { return to_f(cpowf(from_f(x), from_f(y))); }

/* the CRT's own builders and products (it has no complex arithmetic operators) */
static dcomplex fill_Cbuild(double re, double im) { return (dcomplex){{re, im}}; }
static fcomplex fill_FCbuild(float re, float im) { return (fcomplex){{re, im}}; }
static dcomplex fill_Cmulcc(dcomplex x, dcomplex y) { return to_d(from_d(x) * from_d(y)); }
static dcomplex fill_Cmulcr(dcomplex x, double y) { return to_d(from_d(x) * y); }
static fcomplex fill_FCmulcc(fcomplex x, fcomplex y) { return to_f(from_f(x) * from_f(y)); }
static fcomplex fill_FCmulcr(fcomplex x, float y) { return to_f(from_f(x) * y); }

typedef void (*function)(void);
#define FILL(fn) \
    {#fn, (function)fill_##fn}, {#fn "f", (function)fill_##fn##f}, { #fn "l", (function)fill_##fn }
static const struct {
    const char* name;
    function with;
} fills[] = {
    FILL(cacos),
    FILL(cacosh),
    FILL(casin),
    FILL(casinh),
    FILL(catan),
    FILL(catanh),
    FILL(ccos),
    FILL(ccosh),
    FILL(cexp),
    FILL(clog),
    FILL(conj),
    FILL(cproj),
    FILL(csin),
    FILL(csinh),
    FILL(csqrt),
    FILL(ctan),
    FILL(ctanh),
    FILL(cabs),
    FILL(carg),
    FILL(cimag),
    FILL(creal),
    FILL(norm),
    FILL(clog10),
    FILL(cpow),
    {"_Cbuild", (function)fill_Cbuild},
    {"_FCbuild", (function)fill_FCbuild},
    {"_LCbuild", (function)fill_Cbuild},
    {"_Cmulcc", (function)fill_Cmulcc},
    {"_Cmulcr", (function)fill_Cmulcr},
    {"_FCmulcc", (function)fill_FCmulcc},
    {"_FCmulcr", (function)fill_FCmulcr},
    {"_LCmulcc", (function)fill_Cmulcc},
    {"_LCmulcr", (function)fill_Cmulcr},
};

/* Whether the code at `at` is wine's x86-64 stub for `name`:
 *   sub $0x28,%rsp; lea file(%rip),%rcx; lea name(%rip),%rdx; call unimplemented_stub; nop */
static int is_stub_of(const unsigned char* at, const char* name) {
    static const unsigned char sub[] = {0x48, 0x83, 0xec, 0x28}, lea_rcx[] = {0x48, 0x8d, 0x0d},
                               lea_rdx[] = {0x48, 0x8d, 0x15};
    if (memcmp(at, sub, 4) != 0 || memcmp(at + 4, lea_rcx, 3) != 0 || memcmp(at + 11, lea_rdx, 3) != 0 ||
        at[18] != 0xe8 || at[23] != 0x90)
        return 0;
    INT32 offset;
    memcpy(&offset, at + 14, sizeof offset);
    return strcmp((const char*)(at + 18 + offset), name) == 0;
}

/* The count of stubs filled; -1 when a stub's page cannot be made writable. */
__declspec(dllexport) int complex_functions_fill(void) {
    HMODULE crt = GetModuleHandleW(L"ucrtbase.dll");
    if (crt == NULL) return 0;
    int filled = 0;
    for (size_t i = 0; i < sizeof fills / sizeof fills[0]; ++i) {
        unsigned char* at = (unsigned char*)GetProcAddress(crt, fills[i].name);
        if (at == NULL || !is_stub_of(at, fills[i].name)) continue;
        /* jmp *0(%rip), then the address: 14 of the stub's 24 bytes */
        unsigned char jump[14] = {0xff, 0x25, 0, 0, 0, 0};
        memcpy(jump + 6, &fills[i].with, sizeof fills[i].with);
        DWORD was;
        if (!VirtualProtect(at, sizeof jump, PAGE_EXECUTE_READWRITE, &was)) return -1;
        memcpy(at, jump, sizeof jump);
        VirtualProtect(at, sizeof jump, was, &was);
        FlushInstructionCache(GetCurrentProcess(), at, sizeof jump);
        ++filled;
    }
    return filled;
}
