#include "clioutput.h"

#include "protocol/hextext.h"

#include <QJsonDocument>

#include <unistd.h>

namespace {
constexpr int BarWidth = 40;
}

CliOutput::CliOutput(bool json, FILE *out, FILE *err) : asJson(json), out(out), err(err) {}

bool CliOutput::outputIsTerminal() const
{
    return ::isatty(::fileno(out)) == 1;
}

QString CliOutput::hex(const QByteArray &bytes)
{
    return hextospacestr(bytes, QString());
}

QString CliOutput::printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void CliOutput::line(const QString &type, const QString &words, QJsonObject object)
{
    if (asCsv)
        return;
    endBar();
    if (asJson) {
        object.insert(QStringLiteral("type"), type);
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), out);
    } else {
        std::fputs(printable(words).toLocal8Bit().constData(), out);
    }
    std::fputc('\n', out);
    std::fflush(out);
}

void CliOutput::record(const QByteArray &csvLine)
{
    std::fwrite(csvLine.constData(), 1, size_t(csvLine.size()), out);
    std::fflush(out);
}

void CliOutput::summary(const QString &words)
{
    std::fflush(out);
    std::fprintf(err, "%s\n", printable(words).toLocal8Bit().constData());
    std::fflush(err);
}

void CliOutput::progress(int percent)
{
    if (percent == shownPercent)
        return;
    shownPercent = percent;
    if (asJson) {
        line(QStringLiteral("progress"), QString(), QJsonObject { { QStringLiteral("percent"), percent } });
        return;
    }
    if (!outputIsTerminal()) {
        std::fprintf(out, "%d%%\n", percent);
        std::fflush(out);
        return;
    }
    const int filled = qBound(0, percent, 100) * BarWidth / 100;
    std::fprintf(out, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(BarWidth - filled, ' ').constData(), percent);
    std::fflush(out);
    barOpen = true;
}

void CliOutput::endBar()
{
    if (!barOpen)
        return;
    std::fputc('\n', out);
    barOpen = false;
}

void CliOutput::error(const QString &message)
{
    endBar();
    std::fflush(out);
    std::fprintf(err, "corvane-cli: %s\n", printable(message).toLocal8Bit().constData());
    std::fflush(err);
}
