#pragma once

// Exit codes of corvane-cli, for scripts to act on. Listed in --help.
namespace CliExit {

enum Code {
    Success = 0,
    TestFailed = 1,        // test: a step missed a limit
    Usage = 2,             // bad arguments: nothing was sent
    PortNotOpened = 3,     // the port cannot be opened: nothing was sent
    NoAnswer = 4,          // nothing came back in time (or the module never asked for the file)
    BadAnswer = 5,         // only answers with a bad check, or not the answer awaited
    PortLost = 6,          // the device went away during the command (an upgrade included);
                           // also a recorded ranging that went on after it came back
    UpgradeFailed = 7,     // the transfer failed: the file could not be read, or the
                           // module stopped answering
    ModuleCancelled = 8,   // the module cancelled the transfer
    RecordFailed = 9,      // test: the record could not be written, so the run cannot pass;
                           // --csv-file: the recording could not be started or went on no more
    Shared = 10,           // another program had the port open while answers were awaited:
                           // they may be missing (test: a step is ERROR for it)
    HistoryFailed = 11,    // history: the database could not be opened or read
    OperatorCancelled = 130, // Ctrl+C (SIGINT) or SIGTERM: cancelled by the operator
};

} // namespace CliExit
