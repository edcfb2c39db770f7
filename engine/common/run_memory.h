// How the process's allocator treats the memory of finished engine runs.
#pragma once

namespace tamor {

// Keeps freed blocks of up to 256 MiB, and up to 128 MiB of free heap top, for the next run
// instead of returning them to the system. A run allocates its bar columns, equity curve and
// trades afresh; handed back after every run, the next one touches each 4 KiB page anew, and
// for a million minute bars those faults cost as much as the run itself. Larger blocks (a
// whole market's rows) still come from and go back to the system. Call once at start-up,
// before any thread is started; returns false where the allocator refused a setting.
bool KeepRunMemory();

}  // namespace tamor
