// The routines R may call, registered so that nothing else of the shared object is looked up.
#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

// These must match the definitions by hand: with C linkage, the linker does not notice a differing
// parameter list.
extern "C" SEXP quorvel_filter(SEXP x, SEXP period);
extern "C" SEXP quorvel_binary32_bits(SEXP x);
extern "C" SEXP quorvel_stream_new(SEXP period);
extern "C" SEXP quorvel_stream_copy_(SEXP stream);
extern "C" SEXP quorvel_stream_push_(SEXP stream, SEXP x);
extern "C" SEXP quorvel_stream_peek_(SEXP stream, SEXP x);
extern "C" SEXP quorvel_stream_amend_(SEXP stream, SEXP x);
extern "C" SEXP quorvel_stream_info(SEXP stream);
extern "C" SEXP quorvel_stream_save_(SEXP stream);
extern "C" SEXP quorvel_stream_load_(SEXP image);
extern "C" SEXP quorvel_stream_message_(SEXP result);

namespace {

// R keeps every routine as a DL_FUNC; the cast through void (*)() says the conversion is meant.
template <typename Function>
DL_FUNC routine(Function* function) {
  // The cast erases the parameter list, so the compiler cannot check the argument counts given in
  // the table.
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

// Each row holds the name R looks up, the routine and its number of arguments, which .Call checks.
// The null row marks the end; R_registerRoutines is given no length.
const R_CallMethodDef calls[] = {
    {"filter", routine(&quorvel_filter), 2},
    {"binary32_bits", routine(&quorvel_binary32_bits), 1},
    {"quorvel_stream_new", routine(&quorvel_stream_new), 1},
    {"quorvel_stream_copy_", routine(&quorvel_stream_copy_), 1},
    {"quorvel_stream_push_", routine(&quorvel_stream_push_), 2},
    {"quorvel_stream_peek_", routine(&quorvel_stream_peek_), 2},
    {"quorvel_stream_amend_", routine(&quorvel_stream_amend_), 2},
    {"quorvel_stream_info", routine(&quorvel_stream_info), 1},
    {"quorvel_stream_save_", routine(&quorvel_stream_save_), 1},
    {"quorvel_stream_load_", routine(&quorvel_stream_load_), 1},
    {"quorvel_stream_message_", routine(&quorvel_stream_message_), 1},
    {nullptr, nullptr, 0},
};

}  // namespace

// R calls R_init_ followed by the library's name on loading it, so this name must follow the
// package's.
extern "C" void attribute_visible R_init_quorvel(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, calls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  // R code must then call through the registered symbol objects; a name given as a string is
  // refused.
  R_forceSymbols(dll, TRUE);
}
