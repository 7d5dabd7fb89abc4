#pragma once

#include <QString>
#include <QTemporaryFile>

// Everything the receive view was given since it was last cleared, kept in a
// temporary file of its own (removed when the log goes, with the window), so
// that the view holds only its last lines while saving the log still writes
// all of it. The file holds the text exactly as the view would: one line per
// paragraph, the line breaks a text edit makes of CR and paragraph marks
// included.
class ReceiveLog
{
public:
    // The file is made in folder (the system's temporary folder unless given).
    explicit ReceiveLog(const QString &folder = QString());
    ReceiveLog(const ReceiveLog &) = delete;
    ReceiveLog &operator=(const ReceiveLog &) = delete;

    // One paragraph, as appendPlainParagraph gives it to the view.
    void append(const QString &paragraph);
    void clear();
    // Whether the file holds everything since the last clear; when it could
    // not be made or written, the view's text is all there is.
    bool isWhole() const { return whole; }
    QString failure() const { return problem; }
    QString filePath() const { return file.fileName(); }
    // Writes the whole log to fileName as UTF-8 (text mode), a regular file
    // replaced whole or not at all, as saveLogText does. False with *reason.
    bool saveTo(const QString &fileName, QString *reason) const;

private:
    void fail(const QString &why);

    mutable QTemporaryFile file;
    bool whole = false;
    bool empty = true; // nothing written since the last clear
    QString problem;
};
