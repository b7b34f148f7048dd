// The stream library, compiled into the extension's shared object from the library's own source,
// so that the extension needs no libQuorvelStream at run time and a server never loads another
// build of it. The extension's version script keeps these functions private to the object.
#include "QuorvelStream.cpp"
