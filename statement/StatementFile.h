#pragma once
// The statement file: a headerless sequence of 48-byte records, one per
// employee, in table order. Each concern has its own header; this one
// gathers them for the callers that use several:
// - StatementRecord.h: the record and its bytes (Schema.h lays them out);
// - FileOps.h: the file-system calls, and the I/O errors of their errno;
// - StatementReader.h: reading whole records, and RecordSource for RowJob;
// - ReplacingFile.h: replacing a file only once its successor is complete;
// - StatementWriter.h: writing the records that way.

#include "statement/FileOps.h"
#include "statement/ReplacingFile.h"
#include "statement/StatementReader.h"
#include "statement/StatementRecord.h"
#include "statement/StatementWriter.h"
