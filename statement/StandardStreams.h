#pragma once
// Standard input, output and error as a program must find them before it
// opens anything: a descriptor that a caller left closed (`cmd >&-`) would
// otherwise be the number the next open gets, and the statement file opened
// there would receive the table or the messages.

namespace statement {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, in the
// direction that keeps the stream unusable: reading a closed output or
// writing a closed input still fails with EBADF, as it would have, so a
// command whose output was closed says so rather than printing into
// nothing. Returns false when one of them cannot be opened; the caller should
// then end before opening anything. Call it first in main().
bool OpenStandardDescriptors() noexcept;

}  // namespace statement
