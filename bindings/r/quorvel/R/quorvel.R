# The batch filter. Every check and conversion happens in C (src/arguments.cpp, src/filter.cpp), where the bits are
# decided, so that errors name the element they concern and nothing is converted twice.
quorvel <- function(x, period) .Call(C_filter, x, period)

# The binary32 bits of each element as eight hex digits, NA where the double is not exactly a
# binary32 value. Internal: the tests compare results by these, NaN payloads included.
binary32_bits <- function(x) .Call(C_binary32_bits, x)
