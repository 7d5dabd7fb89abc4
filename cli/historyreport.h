#pragma once

#include "cliarguments.h"

class CliOutput;

// corvane-cli history, yield, capability and history import: reads (or,
// for import, writes) the line's server when one is named, else the
// station's local file, and prints the answer in words, as JSON or CSV.
// Returns the exit code.
int runHistoryCommand(const CliRequest &request, CliOutput &output);
