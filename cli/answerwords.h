#pragma once

#include "cliarguments.h"
#include "protocol/answerdecoder.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The module's answers as corvane-cli prints them: a line of words, or one
// JSON object, with the same readings the window shows.
namespace AnswerWords {

// How the value of a 0x55 answer is read for the command it answers.
enum class Reading { Plain, ShotCount, Period };

Reading readingFor(CliRequest::Awaited awaited);
// Whether this answer is the one the command waits for.
bool isAwaited(const DecodedAnswer &answer, CliRequest::Awaited awaited);

// Names of the set bits of a 0x55 answer's status byte, lowest first.
QStringList statusBitNames(quint8 status);
// Period in ms as the window shows it (two decimals) from a code-read value.
double periodMs(quint16 value);

// "distance 1250 m, status 81 (first target, emission), emission 1, return 1,
// temperature 25 C, alarm off"
QString inWords(const DecodedAnswer &answer, Reading reading);
QJsonObject inJson(const DecodedAnswer &answer, Reading reading);

} // namespace AnswerWords
