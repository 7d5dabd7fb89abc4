#pragma once

#include "cliarguments.h"
#include "protocol/answerdecoder.h"
#include "readings/reading.h"

#include <QJsonObject>
#include <QString>

// The module's answers as corvane-cli prints them: a line of words, or one
// JSON object, made from the answer's reading (the one the CSV holds).
namespace AnswerWords {

// How the value of a 0x55 answer is read for the command it answers.
enum class ValueMeaning { Plain, ShotCount, Period };

ValueMeaning meaningFor(CliRequest::Awaited awaited);
// Whether this answer is the one the command waits for.
bool isAwaited(const DecodedAnswer &answer, CliRequest::Awaited awaited);

// Period in ms as the window shows it (two decimals) from a code-read value.
double periodMs(quint16 value);

// "distance 1250 m, status 81 (first target, emission), emission 1, return 1,
// temperature 25 C, alarm off"
QString inWords(const Reading &reading, ValueMeaning meaning);
QJsonObject inJson(const Reading &reading, ValueMeaning meaning);

} // namespace AnswerWords
