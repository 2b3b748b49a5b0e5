#pragma once
// What the driver's two filters share as CUPS programs: their arguments, cancellation and output.
//   filter job user title copies options [file]
// Messages go to standard error with the CUPS prefixes, so they reach the job's state message and
// the server's log.
#include "setup/driver/RasterToQlx.h"

namespace qlx::setup::driver {

// Checks the argument count and the copy count (argv[4], 1 to kMaxCopies), watches for SIGTERM and
// opens the input (argv[6], else standard input). -1 after telling CUPS why.
int StartFilter(int argc, char** argv, const char* name, unsigned& copies);

// Reads the input StartFilter opened, as the converters read.
Reader ReadFrom(int fd);

// Writes all of it to standard output; false once the job is cancelled or the write fails.
bool WriteOut(const char* data, unsigned long size);

// Whether CUPS cancelled the job (SIGTERM).
bool FilterCancelled();

}  // namespace qlx::setup::driver
