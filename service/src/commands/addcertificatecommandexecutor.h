// CAddCertificateCommandExecutor: ADDCERTIFICATE. Takes the client
// certificate's path from the command, asks for the private key's path and
// password, tries a connection with them and, when it works, stores them
// in the credentials record.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"
#include "model/hintent.h"

class CRISAdapter;

class CAddCertificateCommandExecutor : public CCommandExecutor {
public:
    CAddCertificateCommandExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata,
                                   CRISAdapter* risAdapter, const HIntentList& parameters);
    ~CAddCertificateCommandExecutor() override;

    // 0 when connected and stored; 1 for a missing file, a failed connection
    // or a failed store; 15 when the gate refuses.
    int execute() override;
    // A processor of generation 5 or later with firmware 2.10 or later, as
    // its own channel reports it without a login.
    bool isCommandAllowed() override;
    // Tries a connection with the certificate and key set on the adapter and,
    // when it works, stores them; the outcome printed and logged. 0 when
    // stored, else 1.
    static int connectAndStore(CRISAdapter& risAdapter, const QString& certificatePath,
                               const QString& privateKeyPath, const QString& privateKeyPassword);

private:
    CRISAdapter* m_risAdapter;
    HIntentList m_parameters;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
};
