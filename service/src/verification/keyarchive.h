// CKeyArchive: the public-key files of a tar archive, gzip-compressed or
// plain (tar finds out which, whatever the file's name), read in the
// process. Only regular members named "*.pub" or "*.PUB" at the archive's
// top level whose names can be file names and whose content is a public key
// are taken; links, devices, folders and everything below a folder are
// passed over, and owners and modes are never looked at. A member's name
// and size are those GNU tar gives it: pax records (the member's, then the
// global ones) before a GNU long-name record before the header's fields.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class CKeyArchive {
public:
    struct Key {
        QString name;
        QByteArray bytes;
    };

    // The archive file, never read through a link at its place.
    static const qint64 kArchiveLimit = 16 * 1024 * 1024;
    // Its content once uncompressed: what lies beyond is not read.
    static const qint64 kContentLimit = 64 * 1024 * 1024;
    // One key file.
    static const qint64 kKeyLimit = 1024 * 1024;
    // Key files taken from one archive; the rest are counted in one line.
    static const int kKeyCount = 256;
    // Members not taken that are named one by one; the rest are counted in
    // one line.
    static const int kPassedNamed = 256;
    // The longest name taken, in bytes: a file name's bound.
    static const int kNameBytes = 255;

    // The keys of the archive file, in archive order (a later member of the
    // same name replaces an earlier one); passed gets the members not
    // taken, each with the reason and its name as CLogger::loggedName shows
    // it. False with the reason when the file cannot be read or is no such
    // archive at all. True otherwise; then damage that ended the reading
    // early (a damaged or cut compressed stream, a damaged header, a member
    // running past the end, the content bound) is in error, and the members
    // before it are taken, as tar extracts them.
    static bool read(const QString& path, QVector<Key>& keys, QStringList& passed, QString& error);
    // The same for the archive file's bytes.
    static bool parse(const QByteArray& archive, QVector<Key>& keys, QStringList& passed, QString& error);
    // The same for the tar layer alone: the archive's content uncompressed.
    static bool parseTar(const QByteArray& content, QVector<Key>& keys, QStringList& passed, QString& error);

    // Whether the bytes can be a public key as rpm imports it: an armoured
    // key block, or an OpenPGP public-key packet.
    static bool looksLikeKey(const QByteArray& bytes);
};
