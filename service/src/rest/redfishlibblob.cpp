// CRedfishLib: the BLOB command language over a channel of the command's own,
// and the component download from the management processor's repository.
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "base/buffer.h"
#include "base/stringlist.h"
#include "channel/chan.h"
#include "commands/zemblob.h"
#include "commands/zemrepository.h"
#include "logging/logger.h"
#include "rest/blobcommand.h"
#include "rest/redfishlib.h"

namespace {

// These are matched as whole pieces of text, case aside, with single spaces and the trailing one.
// The option shown has to follow the operation word directly: "--delete --namespace N --key K" is
// not recognised as a deletion.
const QString kList = QStringLiteral("--list --namespace ");
const QString kDelete = QStringLiteral("--delete --key ");
const QString kRead = QStringLiteral("--read --key ");
const QString kWrite = QStringLiteral("--write --key ");

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        // The category test adds the control characters from 0x80 to 0x9F to those named by
        // number.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The values a command carries, checked as the builder checks them: a
// command text that did not come from the builder cannot say more than it.
bool acceptableCommand(const QString& command)
{
    // The whole text is checked before it is taken apart: the parser splits at spaces only, so a
    // tab or line break would end up inside a value.
    if (hasControlCharacter(command))
        return false;
    QString nameSpace, key, file;
    // The return value is not needed here. A missing value passes this check and is found later by
    // the operation that requires it.
    CRedfishLib::parseBlobArguments(command, nameSpace, key, file);
    return (nameSpace.isEmpty() || CBlobCommand::isAcceptableValue(nameSpace, true)) &&
           (key.isEmpty() || CBlobCommand::isAcceptableValue(key, true)) &&
           (file.isEmpty() || CBlobCommand::isAcceptableValue(file, false));
}

void logBlobFailure(uint32_t status, const QString& nameSpace)
{
    // Writes nothing for other statuses; the callers log those themselves with the code.
    if (status == Zem::BLOB::kInvalidArgument)
        KIV_ERROR(QStringLiteral("Invalid namespace: %1").arg(nameSpace));
    else if (status == Zem::BLOB::kTransactionFailed)
        KIV_ERROR(QStringLiteral("MPIF error during BLOB operation"));
}

}  // namespace

bool CRedfishLib::parseBlobArguments(const QString& command, QString& nameSpace, QString& key, QString& file)
{
    nameSpace.clear();
    key.clear();
    file.clear();
    // There is no quoting, so a value ends at the first space.
    const QStringList tokens = command.split(QLatin1Char(' '));
    const int count = tokens.size();
    int i = 0;
    // Option names are found as part of a token, so "-key" matches "--key". In "--read --key K
    // --namespace N -f F" the key is taken at tokens 1 and 2, the namespace at 3 and 4, the file
    // at 5 and 6, and i ends at 7. An option that is the last token has no value and is passed
    // over.
    while (i < count) {
        if (tokens[i].contains(QLatin1String("-key"), Qt::CaseInsensitive) && i + 1 < count)
            key = tokens[++i];
        if (tokens[i].contains(QLatin1String("-namespace"), Qt::CaseInsensitive) && i + 1 < count)
            nameSpace = tokens[++i];
        if (tokens[i].contains(QLatin1String("-f"), Qt::CaseInsensitive) && i + 1 < count) {
            file = tokens[i + 1];
            i += 2;
        } else {
            ++i;
        }
    }
    // What must be present depends on the operation: a listing needs the namespace, a deletion the
    // namespace and key, and everything else the file too. The three outputs are filled as far as
    // found even when the result is false.
    if (!nameSpace.isEmpty() && command.contains(kList, Qt::CaseInsensitive))
        return true;
    if (!nameSpace.isEmpty() && !key.isEmpty() && command.contains(kDelete, Qt::CaseInsensitive))
        return true;
    return !nameSpace.isEmpty() && !key.isEmpty() && !file.isEmpty();
}

int CRedfishLib::executeBlobCommand(const QString& command, QByteArray& output)
{
    // Refused before ChanInitialize(), so this early return owes no ChanTerminate().
    if (!acceptableCommand(command)) {
        KIV_ERROR(
            QStringLiteral("Refusing the Blob command %1: one of its values is not allowed").arg(command));
        return Failure;
    }
    ChanInitialize();
    // A session of the command's own; m_channel and the client logged in on it are not used.
    MPIF::Session channel;
    channel.Create(0);
    int status = 0;
    if (channel.channel)
        status = channel.Close();
    // Only a channel that closed without error is made again; otherwise the status of Close() ends
    // the command below.
    if (status == 0)
        status = channel.Create(0);

    // Each branch sets the result and none returns, because the channel must be closed and the
    // module released at the end. The branches are tried in order, so a text containing two
    // operations is carried out as the first that matches here.
    int result;
    if (status != 0) {
        KIV_ERROR(QStringLiteral("Can't create channel for."));
        result = Failure;
    } else if (ChanPing(channel.channel) != 0) {
        KIV_ERROR(QStringLiteral("Can't communicate with Zem."));
        result = Failure;
    } else if (command.contains(kList, Qt::CaseInsensitive)) {
        result = blobList(&channel, command, output);
    } else if (command.contains(kDelete, Qt::CaseInsensitive)) {
        result = blobDelete(&channel, command);
    } else if (command.contains(kRead, Qt::CaseInsensitive)) {
        result = blobRead(&channel, command);
    } else if (command.contains(kWrite, Qt::CaseInsensitive)) {
        result = blobWrite(&channel, command);
    } else {
        KIV_ERROR(QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(command));
        result = Failure;
    }
    if (channel.channel && channel.owned)
        channel.Close();
    ChanTerminate();
    return result;
}

int CRedfishLib::blobList(MPIF::Session* channel, const QString& command, QByteArray& output)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file))
        return Failure;
    qvsrv::StringList names;
    const uint32_t status = Zem::BLOB::List(channel, nameSpace.toUtf8().constData(), names);
    if (status == Zem::BLOB::kOk) {
        // Appends one name per line to what the output already holds: "a" and "b" add four bytes.
        // A namespace without entries adds nothing and is still a Success.
        for (const qvsrv::String& name : names) {
            output.append(name.c_str(), static_cast<int>(name.Length()));
            output.append('\n');
        }
        return Success;
    }
    if (status == Zem::BLOB::kInvalidArgument || status == Zem::BLOB::kTransactionFailed) {
        logBlobFailure(status, nameSpace);
    } else {
        KIV_ERROR(QStringLiteral("Can't list namespace: %1").arg(nameSpace));
        KIV_ERROR(QStringLiteral("BLOB Store error code = %1").arg(status));
    }
    return Failure;
}

int CRedfishLib::blobDelete(MPIF::Session* channel, const QString& command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file))
        return Failure;
    // The temporary UTF-8 arrays live until the call has returned, so the pointers into them hold
    // for its duration.
    const uint32_t status =
        Zem::BLOB::Delete(channel, nameSpace.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (status == Zem::BLOB::kOk) {
        KIV_INFO(QStringLiteral("Name %1 deleted from %2").arg(key, nameSpace));
        return Success;
    }
    if (status == Zem::BLOB::kInvalidArgument || status == Zem::BLOB::kTransactionFailed)
        logBlobFailure(status, nameSpace);
    else
        KIV_ERROR(QStringLiteral("BLOB Store error code = %1").arg(status));
    return Failure;
}

int CRedfishLib::blobRead(MPIF::Session* channel, const QString& command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file)) {
        KIV_ERROR(QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
        return Failure;
    }
    qvsrv::Buffer data;
    const uint32_t status = Zem::BLOB::Read(channel, nameSpace.toUtf8().constData(), key.toUtf8().constData(),
                                            data, nullptr, nullptr);
    if (status != Zem::BLOB::kOk) {
        KIV_ERROR(QStringLiteral("BLOB Read failed for %1, error code = %2").arg(key).arg(status));
        return Failure;
    }
    // Opened only after the entry has been read, because opening truncates: a failed read leaves
    // an existing local file as it was.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        KIV_ERROR(QStringLiteral("Unable to write to file"));
        return Failure;
    }
    const qint64 length = static_cast<qint64>(data.Length());
    // A short write is a failure, not a read.
    const bool written =
        length == 0 || out.write(reinterpret_cast<const char*>(data.Data()), length) == length;
    out.close();
    // Checked after close(), since buffered bytes may reach the disk only there and a full disk
    // may show no sooner.
    if (!written || out.error() != QFileDevice::NoError) {
        KIV_ERROR(QStringLiteral("Unable to write to file"));
        return Failure;
    }
    return Success;
}

int CRedfishLib::blobWrite(MPIF::Session* channel, const QString& command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file))
        return Failure;
    // The file is read first: a file that cannot be read leaves no empty
    // entry behind and is not reported as written.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        KIV_ERROR(QStringLiteral("Unable to read from file %1").arg(file));
        return Failure;
    }
    // Takes the whole file into memory and returns what it got even when reading breaks off, so
    // error() is what tells a cut-off file from a complete one. It is asked before close(), which
    // can reset it.
    const QByteArray bytes = in.readAll();
    const bool readFailed = in.error() != QFileDevice::NoError;
    in.close();
    if (readFailed) {
        KIV_ERROR(QStringLiteral("Unable to read from file %1").arg(file));
        return Failure;
    }
    const QByteArray space = nameSpace.toUtf8();
    const QByteArray name = key.toUtf8();
    // The entry has to exist before it is written to; any status but kOk stops here, with nothing
    // sent of the content.
    uint32_t status = Zem::BLOB::Create(channel, space.constData(), name.constData(), nullptr, nullptr);
    if (status != Zem::BLOB::kOk) {
        KIV_ERROR(QStringLiteral("BLOB Create failed for %1, error code = %2").arg(key).arg(status));
        return Failure;
    }
    status = Zem::BLOB::Write(channel, space.constData(), name.constData(), bytes.constData(),
                              static_cast<uint32_t>(bytes.size()), nullptr, nullptr);
    if (status != Zem::BLOB::kOk) {
        KIV_ERROR(QStringLiteral("BLOB Write failed for %1, error code = %2").arg(key).arg(status));
        return Failure;
    }
    return Success;
}

bool CRedfishLib::isAcceptableDestination(const QString& destination)
{
    // A path ending in a slash has no file name and is refused.
    if (QFileInfo(destination).fileName().isEmpty() || hasControlCharacter(destination))
        return false;
    // Compares whole components: "a/../b" is refused, while "a..b/c" is accepted.
    return !destination.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

int CRedfishLib::downloadComponent(const QString& component, const QString& destination)
{
    KIV_INFO(QStringLiteral("Component to be downloaded is %1 and destLocation is %2")
                 .arg(CLogger::loggedName(component), CLogger::loggedName(destination)));
    // Checked before the repository is asked, so a refused destination costs no transfer and
    // touches no file.
    if (!isAcceptableDestination(destination)) {
        KIV_ERROR(QStringLiteral("Refusing to download component %1: the destination %2 is not allowed")
                      .arg(CLogger::loggedName(component), CLogger::loggedName(destination)));
        return Failure;
    }
    const quint64 limit = static_cast<quint64>(m_downloadLimit);
    // Uses no session of this object. The component name goes out as UTF-8, the destination in the
    // encoding the platform uses for file names.
    const int result = Zem::GetFileFromRepo(nullptr, component.toUtf8().constData(),
                                            QFile::encodeName(destination).constData(), limit);
    if (result == 0)
        return Success;
    // Result 2 means that the transfer went past its limit; the message names the bound that
    // applied. With a stated size of 1000 below kRepoTransferLimit it says 1000 and calls it the
    // stated size; with 0, or a size not below that constant, it names the constant.
    if (result == 2) {
        KIV_ERROR(
            QStringLiteral("Downloading component %1 is stopped: the repository sends more than %2 bytes%3")
                .arg(CLogger::loggedName(component))
                .arg(limit != 0 && limit < Zem::kRepoTransferLimit ? limit : Zem::kRepoTransferLimit)
                .arg(limit != 0 && limit < Zem::kRepoTransferLimit
                         ? QStringLiteral(", the size it states")
                         : QStringLiteral(", the most a transfer can carry")));
        return Failure;
    }
    KIV_ERROR(QStringLiteral("Error while downloading component %1 from repository")
                  .arg(CLogger::loggedName(component)));
    return Failure;
}
