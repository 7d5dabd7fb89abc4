#pragma once

#include <QString>

class QIODevice;

// Why a write to a port did not take the whole block: the port closed, the
// device's own error for a refused write (-1), or how much it took. Empty
// when written is wanted.
QString writeShortfall(const QIODevice &port, qint64 written, qint64 wanted);
