// For the package's tests: a result's bits as the binary32 values they hold, so that golden
// vectors compare bit for bit, signs of zero and NaN payloads included.
#include <cstdint>
#include <cstdio>
#include <cstring>

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" SEXP quorvel_binary32_bits(SEXP x) {
  if (TYPEOF(x) != REALSXP) Rf_error("binary32_bits takes doubles");
  const R_xlen_t count = XLENGTH(x);
  const SEXP bits = PROTECT(Rf_allocVector(STRSXP, count));
  const double* const values = REAL_RO(x);
  for (R_xlen_t i = 0; i < count; ++i) {
    const float narrow = static_cast<float>(values[i]);
    const double wide = narrow;
    // A double that does not come back from binary32 bit for bit is not a binary32 value: NA.
    if (std::memcmp(&wide, &values[i], sizeof wide) != 0) {
      SET_STRING_ELT(bits, i, NA_STRING);
      continue;
    }
    std::uint32_t word;
    std::memcpy(&word, &narrow, sizeof word);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(word));
    SET_STRING_ELT(bits, i, Rf_mkChar(hex));
  }
  UNPROTECT(1);
  return bits;
}
