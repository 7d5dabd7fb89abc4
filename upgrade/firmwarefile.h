#pragma once

#include <QString>

// Opening the file to be sent so that nothing can block the calling thread:
// only a regular file is accepted. A named pipe, directory, device or socket is
// refused from its file status, before it is opened (opening a pipe waits for
// a writer; opening some devices has effects of their own), and the opened
// descriptor is checked again in case the path was replaced in between.
namespace FirmwareFile {

enum Problem {
    NoProblem,
    NotRegular, // exists, but is no regular file
    CannotOpen, // missing, not readable, or the system refused it otherwise
};

struct Refusal
{
    Problem problem = NoProblem;
    QString detail; // the system's reason, for CannotOpen
};

// Opens path read-only without blocking. Returns the descriptor (blocking
// reads, close-on-exec), or -1 with the reason in *refusal.
int openRegular(const QString &path, Refusal *refusal);

// Whether path can be sent: opened as openRegular() does and closed again.
bool usable(const QString &path, Refusal *refusal);

} // namespace FirmwareFile
