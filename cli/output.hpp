#pragma once
// The one writer of standard output (and the helper for standard error). Every byte is written:
// short writes are continued, EINTR retried; a zero-byte write or an error (EPIPE for a closed
// pipe, ENOSPC for /dev/full) throws Fatal naming the output error. Nothing is buffered, so a
// fragment written is a fragment on its way to the reader.

#include <string_view>

namespace brolt::out {

/// Writes all of `bytes` to standard output or throws Fatal.
void write(std::string_view bytes);
/// Writes all of `bytes` to standard error; failures there are ignored (nowhere left to report).
void error(std::string_view bytes);

}  // namespace brolt::out
