// CRedfishLib: the REST client over the management processor's channel. One
// Redfish client on a channel of its own, a login chosen by the processor's
// security state, and one call that carries an operation out and turns its
// outcome into a REST result.
#pragma once

#include <QByteArray>
#include <QString>

#include "base/httpheaderlist.h"
#include "commands/mpifsession.h"
#include "crypto/credentials.h"
#include "redfish/redfishclient.h"

class CRedfishLib {
public:
    // REST results.
    enum Result {
        Success = 0,
        Failure = 1,
        PreconditionFailed = 17,
        ServerError = 18,
        EmptyReply = 20,
        BadRequest = 21,
        Unauthorized = 22,
        NoJsonObject = 23,
        OtherStatus = 32,
        NotFound = 72,
        UnsupportedMediaType = 99,
        DriverNotInstalled = 124,
        AccessDenied = 125,
        InputOutputError = 128,
    };

    // Logs in at once; a failed login leaves the object usable.
    CRedfishLib(const QString& userName, const QString& password, bool redfish,
                const QString& certificatePath, const QString& privateKeyPath, const QString& passPhrase);
    // Logs out and closes the channel.
    ~CRedfishLib();
    CRedfishLib(const CRedfishLib&) = delete;
    CRedfishLib& operator=(const CRedfishLib&) = delete;

    // The operation words "rawget", "rawpost", "rawpatch", "rawput",
    // "rawdelete", "downloadcomp" (the link names the component, the payload
    // the local file) and "qvgooey" (the link is a BLOB command; its output is
    // appended to the body). Callers pass repeated 0.
    int executeRedfishCall(const QString& operation, const QString& link, const QString& payload,
                           QByteArray& body, QString& etag, int repeated);
    static int validateOutput(const QString& operation, int httpStatus, const QByteArray& body);
    int putCompressed(const QString& uri, const char* data, int length, bool redfish);

    // Both used from the next login on.
    void setCredentials(const QString& userName, const QString& password);
    void setZemCertificate(const QString& certificatePath, const QString& privateKeyPath,
                           const QString& passPhrase);
    // A new login when the processor is in its "Production" state.
    void relogin();
    // Whether the processor accepts the user name and password: a session
    // made with them (and deleted again), whatever this client logged in
    // with. Success, Unauthorized when they are refused, else the failure.
    int checkCredentials(const QString& userName, const QString& password);

    // True when no state word was set.
    bool getSecurityState(QString& state);
    // True on failure.
    bool getFirmwareVersion(int& generation, float& version);
    static bool getFirmwareVersionWithoutSession(int& generation, float& version);
    static bool isTpmEnabled();
    // True once the processor has stopped answering in this process (a
    // reset-and-verify failed its whole time, nothing was answered in time
    // for 60 s, or the calls kept failing for 60 s): exchanges fail at once.
    static bool isProcessorSilent();
    // True while that silence lasts, without letting an exchange through.
    static bool silenceUnended();
    // The next exchange tries the processor again.
    static void resetProcessorSilence();
    // One try of a call and the time it took (with the wait after it): a
    // result that is the processor's answer (a success, an empty reply, a
    // refusal or a client error such as 404) ends the calls' failing time;
    // any other adds to it, and 60 s of failing calls in a row make the
    // processor silent as if it had not answered at all.
    static void noteCall(int result, qint64 spentMs);
    // Whether a call's result is the processor's answer, as above.
    static bool isAnswer(int result);

    // The BLOB command language (see blobcommand.h) and the component download.
    int executeBlobCommand(const QString& command, QByteArray& output);
    int downloadComponent(const QString& component, const QString& destination);
    // The size the downloads may reach (the repository's statement; 0 for
    // none) until it is set again.
    void setDownloadLimit(qint64 bytes) { m_downloadLimit = bytes; }
    static bool parseBlobArguments(const QString& command, QString& nameSpace, QString& key, QString& file);
    // Whether a download may write the destination: a file name, no ".."
    // component and no control character.
    static bool isAcceptableDestination(const QString& destination);

    static int mapTransportError(int result);
    // Whether a call's result is the processor's refusal of the login or the
    // session it was made with (HTTP 401, or a secured channel's login that
    // the processor refused): a verdict on the credentials, unlike a reply
    // that did not come, came late, broken or tampered.
    static bool isRefusal(int result);

private:
    int login(bool closeChannelFirst);
    int get(const QString& uri);
    int send(const QString& method, const QString& uri, const QString& payload);
    int remove(const QString& uri);
    // Logs a failed transaction and maps its result.
    int transactionFailed(int result, bool get, const QString* payload);

    int closeChannel();
    int recreateChannel();
    // Attaches the client to the channel, ending a transport it still has.
    int attach();
    int loginWithCertificate(bool production);
    // The credentials every secured channel logs in with, then a channel that
    // logs in with them.
    void handOverToChannel(const CREDENTIALS& record);

    static int blobList(MPIF::Session* channel, const QString& command, QByteArray& output);
    static int blobDelete(MPIF::Session* channel, const QString& command);
    static int blobRead(MPIF::Session* channel, const QString& command);
    static int blobWrite(MPIF::Session* channel, const QString& command);

    redfish::Client m_client;
    redfish::Response m_reply;
    HttpHeaderList m_requestHeaders;
    QString m_userName;
    QString m_password;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_passPhrase;
    bool m_redfish;
    qint64 m_downloadLimit = 0;
    MPIF::Session m_channel;
};
