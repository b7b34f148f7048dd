// The routines R may call, registered so that nothing else of the shared object is looked up.
#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

extern "C" SEXP quorvel_filter(SEXP x, SEXP period);
extern "C" SEXP quorvel_binary32_bits(SEXP x);

namespace {

// R keeps every routine as a DL_FUNC; the cast through void (*)() says the conversion is meant.
template <typename Function>
DL_FUNC routine(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

const R_CallMethodDef calls[] = {
    {"filter", routine(&quorvel_filter), 2},
    {"binary32_bits", routine(&quorvel_binary32_bits), 1},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void attribute_visible R_init_quorvel(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, calls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
