#pragma once
// The console front end: one update run in the current folder, without a window.

// Runs one update run with the settings embedded in the executable and returns the process's
// exit code: 0 the installation is current (messages 6 and 7); 1 the settings were refused;
// 2 the run ended without updating; 3 files failed their digest; 4 a self-update was started;
// 5 a raised error ended it. A failed download stage ends the process with 3, and an address
// without a trailing "/" with 1, from inside the run.
int RunConsole(bool fullCheck);
