#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

// A small file system that is full: a tmpfs of 64 KiB filled up. Empty when
// it cannot be mounted here (no privilege).
class FullFileSystem
{
public:
    explicit FullFileSystem(const QString &where) : path(where)
    {
        QDir().mkpath(path);
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, "size=64k") == 0;
    }
    // Leaves bytes free (in whole pages, as tmpfs counts them).
    void fill(qint64 leaving = 0)
    {
        QFile filler(QDir(path).filePath("filler"));
        filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("x", 1) == 1) {
        }
        if (leaving > 0)
            filler.resize(filler.size() - leaving);
    }
    ~FullFileSystem()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    bool isMounted() const { return mounted; }

private:
    QString path;
    bool mounted = false;
};
