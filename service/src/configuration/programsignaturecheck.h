// CProgramSignatureCheck: the check of a configuration program against its
// detached signature before it runs. The public keys come with the signatures
// (the staged floppy image), so they alone prove nothing: they are imported
// into a keyring made for the one check and removed after it, and only a good
// signature whose primary key's fingerprint is on the administrator's list of
// trusted signers counts. No key is built in.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class CProgramSignatureCheck {
public:
    // The list of trusted signers: one fingerprint a line (blanks inside
    // ignored, "#" starts a comment); a regular file owned by root that only
    // root may write.
    static const QString signerListPath;

    // keyDirectory holds the "*.pub" key files; signerList the trusted
    // fingerprints.
    CProgramSignatureCheck(const QString& keyDirectory, const QString& signerList = signerListPath);

    // True when the signature file proves the data file, by a listed signer.
    // Every failure is logged.
    bool verify(const QString& signatureFile, const QString& dataFile);

    // The fingerprints (upper-case hexadecimal) of the list; false when the
    // file is missing, not safe to trust or names none.
    static bool readSigners(const QString& path, QStringList& fingerprints);
    // The primary key's fingerprint of the first "VALIDSIG" status line;
    // empty when there is none.
    static QString validSigner(const QByteArray& statusOutput);

private:
    bool importKeys(const QString& home);

    QString m_keyDirectory;
    QString m_signerList;
};
