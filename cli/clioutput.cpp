/*
 * Writes a command's results to one stream as words, JSON or CSV, and its errors to another,
 * flushing as it goes. The public writers look at their stream's lost flag first and pass the
 * stream to settle() afterwards, so a failed write silences that stream alone. A progress bar
 * stays open on its line until endBar() closes it, which line() and error() do before they print.
 */
#include "clioutput.h"

#include "protocol/hextext.h"

#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int BarWidth = 40;
}

CliOutput::CliOutput(bool json, FILE *out, FILE *err) : asJson(json), out(out), err(err) {}

bool CliOutput::outputIsTerminal() const
{
    return ::isatty(::fileno(out)) == 1;
}

void CliOutput::guardStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    // A closed one would hand its number to the next file opened, the serial
    // port, and lines meant for the terminal would go to the module.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // open() returns the lowest free number, so going up from 0 puts /dev/null exactly on the
        // closed descriptor.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDWR);
    }
}

void CliOutput::settle(FILE *stream, bool &lost)
{
    // The writers ignore what fputs and fprintf return; ferror() remembers such a failure, so this
    // one check covers them too.
    if (std::fflush(stream) != 0 || std::ferror(stream))
        lost = true;
}

QString CliOutput::hex(const QByteArray &bytes)
{
    return hextospacestr(bytes, QString());
}

QString CliOutput::seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6) + QStringLiteral(" s");
}

QString CliOutput::printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // A newline becomes the text \x0a and U+2028 becomes \x2028, the 2 being only a minimum
        // width.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void CliOutput::line(const QString &type, const QString &words, QJsonObject object)
{
    if (outLost || asCsv)
        return;
    endBar();
    if (asJson) {
        object.insert(QStringLiteral("type"), type);
        if (!socketName.isEmpty())
            object.insert(QStringLiteral("socket"), socketName);
        // No printable() here: the JSON writer escapes control characters in strings itself, and
        // the compact form holds no line breaks.
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), out);
    } else {
        std::fputs(printable(tagged(words)).toLocal8Bit().constData(), out);
    }
    std::fputc('\n', out);
    settle(out, outLost);
}

void CliOutput::record(const QByteArray &csvLine)
{
    if (outLost)
        return;
    std::fwrite(csvLine.constData(), 1, size_t(csvLine.size()), out);
    settle(out, outLost);
}

void CliOutput::summary(const QString &words)
{
    // Flushed first so that the records come before the summary when both streams lead to the same
    // place.
    if (!outLost)
        settle(out, outLost);
    if (errLost)
        return;
    std::fprintf(err, "%s\n", printable(words).toLocal8Bit().constData());
    settle(err, errLost);
}

void CliOutput::progress(int percent)
{
    if (percent == shownPercent || outLost)
        return;
    shownPercent = percent;
    if (asJson) {
        line(QStringLiteral("progress"), QString(), QJsonObject { { QStringLiteral("percent"), percent } });
        return;
    }
    if (!socketName.isEmpty() || !outputIsTerminal()) {
        std::fprintf(out, "%s\n", printable(tagged(QStringLiteral("%1%").arg(percent))).toLocal8Bit().constData());
        settle(out, outLost);
        return;
    }
    // 33 percent fills 33 * 40 / 100 = 13 places and leaves 27 blank; the bound keeps both counts
    // from going below zero.
    const int filled = qBound(0, percent, 100) * BarWidth / 100;
    std::fprintf(out, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(BarWidth - filled, ' ').constData(), percent);
    settle(out, outLost);
    barOpen = !outLost;
}

QString CliOutput::tagged(const QString &words) const
{
    return socketName.isEmpty() ? words : socketName + QStringLiteral(": ") + words;
}

void CliOutput::endBar()
{
    if (!barOpen || outLost)
        return;
    std::fputc('\n', out);
    barOpen = false;
}

void CliOutput::error(const QString &message)
{
    if (!outLost) {
        endBar();
        settle(out, outLost);
    }
    if (errLost)
        return;
    std::fprintf(err, "corvane-cli: %s\n", printable(tagged(message)).toLocal8Bit().constData());
    settle(err, errLost);
}
