#pragma once

#include <QString>

// Ports on which an upgrade's transfer started and did not end with its
// last word on the line (done, or the cancel that every other ending sends):
// a sender killed or a line lost mid-file leaves the mark, so that the next upgrade there cancels what the boot loader may
// still be waiting for. A pseudo-terminal is marked as that terminal, not
// as its number, which the next one gets. Kept as small files, one per port, in the
// user's data folder (corvane/unfinished-upgrades), shared by the window and
// corvane-cli; a folder that cannot be written keeps nothing.
namespace UnfinishedUpgrades {

void mark(const QString &portName);
void clear(const QString &portName);
bool marked(const QString &portName);

} // namespace UnfinishedUpgrades
