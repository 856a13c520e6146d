// CRISInterface: the offline log gathering. The update manager's archive goes
// into the BLOB namespace "tmp" as chunks of 15 280 bytes; their count is
// written first, and a failed write leaves a zero count behind.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <climits>
#include <vector>

#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/blobcommand.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

const int kChunkSize = 15280;
const QString kNamespace = QStringLiteral("tmp");
const QString kCountKey = QStringLiteral("FWU_QVLOQDETAILLOG_NCHUNKS");
const QString kChunkKey = QStringLiteral("FWU_QVLOQDETAILLOG_CHUNK");
// Only a 1 counts as a failed BLOB call.
const int kBlobFailed = 1;

int blobCall(CRISAdapter* adapter, const QString& command, QByteArray& output)
{
    QString etag;
    return adapter->executeRESTCall(REST_OP_BLOB, command, output, etag, CHIntent());
}

// A command the builder refuses is a failed call: nothing was written.
int deleteKey(CRISAdapter* adapter, const QString& key)
{
    QString command;
    if (!CBlobCommand::remove(kNamespace, key, command))
        return kBlobFailed;
    QByteArray output;
    return blobCall(adapter, command, output);
}

int writeKey(CRISAdapter* adapter, const QString& key, const QString& file)
{
    QString command;
    if (!CBlobCommand::write(kNamespace, key, file, command))
        return kBlobFailed;
    QByteArray output;
    return blobCall(adapter, command, output);
}

// The keys of "tmp", one per line of the list's output (empty pieces kept);
// none when the list fails.
QStringList presentKeys(CRISAdapter* adapter)
{
    QString command;
    QByteArray output;
    if (!CBlobCommand::list(kNamespace, command) || blobCall(adapter, command, output) != 0)
        return QStringList();
    return QString::fromUtf8(output).split(QLatin1Char('\n'));
}

bool holdsKey(const QStringList& keys, const QString& key)
{
    return keys.contains(key, Qt::CaseInsensitive);
}

// A present key is deleted before its write: the store refuses to create an
// entry that exists.
void deleteIfPresent(CRISAdapter* adapter, const QStringList& keys, const QString& key)
{
    if (!holdsKey(keys, key))
        return;
    const int result = deleteKey(adapter, key);
    KIV_INFO(QStringLiteral("Deleted %1, return code=%2").arg(key).arg(result));
}

// A private file (0600, a fresh name) in the directory, removed when the
// object goes.
bool createPrivateFile(QTemporaryFile& file, const QString& directory, const QString& stem)
{
    file.setFileTemplate(QDir(directory).absoluteFilePath(stem + QStringLiteral("XXXXXX")));
    file.setAutoRemove(true);
    return file.open();
}

// The chunk count file: the decimal count, without sign or line end.
bool createCountFile(QTemporaryFile& file, int count)
{
    if (!createPrivateFile(file, CGlobal::logDirectory.absolutePath(), QStringLiteral("chunknumber")))
        return false;
    const QByteArray digits = QByteArray::number(count);
    return file.write(digits) == digits.size() && file.flush();
}

}  // namespace

int CRISInterface::gatherOfflineLogs(const QString& baseDirectory, const QString& name,
                                     const LogArchiveStep& archiveStep)
{
    KIV_INFO(QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    QString archive;
    if (!archiveStep || !archiveStep(name, baseDirectory, archive)) {
        KIV_ERROR(QStringLiteral("Unable to gatherlogs"));
        return 1;
    }

    const qint64 size = archive.isEmpty() ? 0 : QFileInfo(archive).size();
    if (size == 0) {
        KIV_ERROR(QStringLiteral(
            "The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
        CGlobal::removeFile(archive);
        return 61;
    }
    // The count is a signed 32-bit byte count: a larger archive cannot be cut
    // into chunks that give it back.
    if (size > INT_MAX) {
        KIV_ERROR(QStringLiteral("The gatherlogs archive holds %1 bytes, more than the blob can take. There "
                                 "will not be any logs in the blob.")
                      .arg(size));
        CGlobal::removeFile(archive);
        return 63;
    }
    const int chunkCount = static_cast<int>(size) / kChunkSize + 1;
    KIV_INFO(QStringLiteral("The Number of chunks to be written is %1").arg(chunkCount));

    QTemporaryFile countFile;
    if (!createCountFile(countFile, chunkCount)) {
        KIV_ERROR(QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.")
                      .arg(countFile.fileTemplate()));
        CGlobal::removeFile(archive);
        return 62;
    }

    const QStringList keys = presentKeys(m_adapter);
    deleteIfPresent(m_adapter, keys, kCountKey);
    if (writeKey(m_adapter, kCountKey, countFile.fileName()) == kBlobFailed) {
        revertBlobChunks();
        return 1;
    }
    KIV_INFO(QStringLiteral("Written the number of chunks %1 to FWU_QVLOQDETAILLOG_NCHUNKS").arg(chunkCount));

    int result;
    if (writeLogChunksToBlob(chunkCount, baseDirectory, archive, keys) == 0) {
        KIV_INFO(
            QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
        result = 0;
    } else {
        KIV_ERROR(QStringLiteral(
            "Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        result = 63;
    }
    CGlobal::removeFile(archive);
    return result;
}

int CRISInterface::writeLogChunksToBlob(int chunkCount, const QString& baseDirectory, const QString& archive,
                                        const QStringList& presentKeys)
{
    if (chunkCount == 1) {
        const QString key = kChunkKey + QLatin1Char('0');
        deleteIfPresent(m_adapter, presentKeys, key);
        const int result = writeKey(m_adapter, key, archive);
        if (result == kBlobFailed) {
            KIV_ERROR(QStringLiteral(
                "The write operation has failed. Reverting changes, Gatherlogs operation failed"));
            revertBlobChunks();
        }
        return result;
    }
    if (chunkCount <= 0) {
        KIV_ERROR(QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
        return 1;
    }

    // Every way out of a failure leaves the zero count: the count written
    // before would otherwise vouch for chunks that are not there.
    QFile source(archive);
    if (!source.open(QIODevice::ReadOnly)) {
        KIV_ERROR(
            QStringLiteral("Unable to read %1. Reverting changes, Gatherlogs operation failed").arg(archive));
        revertBlobChunks();
        return 1;
    }
    QTemporaryFile chunkFile;
    const bool created = createPrivateFile(chunkFile, baseDirectory, QStringLiteral("temp"));
    std::vector<char> buffer(kChunkSize);
    for (int i = 0; i < chunkCount; ++i) {
        const QString key = kChunkKey + QString::number(i);
        // The chunk's file holds exactly the chunk, or the write does not happen.
        bool ready = created && chunkFile.resize(0) && chunkFile.seek(0);
        if (ready) {
            const qint64 count = source.seek(static_cast<qint64>(i) * kChunkSize)
                                     ? source.read(buffer.data(), kChunkSize)
                                     : -1;
            if (count <= 0) {
                KIV_INFO(QStringLiteral("Reading from original file failed"));
                // Past the end the chunk is empty; a read error is a failed chunk.
                ready = count == 0;
            } else {
                KIV_INFO(QStringLiteral("Read %1 bytes from original file").arg(count));
                ready = chunkFile.write(buffer.data(), count) == count;
            }
            ready = ready && chunkFile.flush();
        }
        int result = kBlobFailed;
        if (ready) {
            deleteIfPresent(m_adapter, presentKeys, key);
            result = writeKey(m_adapter, key, chunkFile.fileName());
        }
        if (result == kBlobFailed) {
            KIV_ERROR(
                QStringLiteral("The write operation numbered %1 has failed. Reverting changes, Gatherlogs "
                               "operation failed")
                    .arg(i));
            revertBlobChunks();
            return 1;
        }
        KIV_INFO(QStringLiteral("The Write operation numbered %1 is successful to blob").arg(i));
    }
    return 0;
}

void CRISInterface::revertBlobChunks()
{
    QTemporaryFile countFile;
    if (!createCountFile(countFile, 0))
        return;
    KIV_INFO(
        QStringLiteral("The absolute file path for the chunk size file is %1").arg(countFile.fileName()));
    // The count written before is replaced: the store does not create over it.
    deleteIfPresent(m_adapter, presentKeys(m_adapter), kCountKey);
    if (writeKey(m_adapter, kCountKey, countFile.fileName()) == kBlobFailed)
        KIV_ERROR(QStringLiteral(
            "Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    else
        KIV_INFO(QStringLiteral("Successfully reverted the content from Blob data."));
}
