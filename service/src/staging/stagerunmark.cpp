/*
 * Stores a stage's progress as one of two fixed texts in a small file, so a later process can read
 * it. Nothing is held in memory. An absent file also reads as MediaInserted, so exists() has to be
 * asked before phase().
 */
#include "staging/stagerunmark.h"

#include <QFileInfo>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

const QByteArray kStarted = QByteArrayLiteral("started\n");
const QByteArray kMediaInserted = QByteArrayLiteral("media inserted\n");

}  // namespace

QString CStageRunMark::path()
{
    return CGlobal::logDirectory.filePath(QStringLiteral("stagerun.mark"));
}

bool CStageRunMark::exists()
{
    return QFileInfo(path()).isFile();
}

CStageRunMark::Phase CStageRunMark::phase()
{
    QByteArray bytes;
    QString error;
    // Anything but the exact text, a cut-off one included, counts as the later phase.
    if (CGlobal::readBoundedFile(path(), 64, bytes, error) && bytes == kStarted)
        return Started;
    return MediaInserted;
}

bool CStageRunMark::write(Phase phase)
{
    QString error;
    if (CGlobal::replaceFile(path(), phase == Started ? kStarted : kMediaInserted, error))
        return true;
    KIV_WARN(QStringLiteral("Unable to write %1: %2").arg(path(), error));
    return false;
}

void CStageRunMark::remove()
{
    if (QFileInfo::exists(path()) && !CGlobal::removeFile(path()))
        KIV_WARN(QStringLiteral("Unable to remove %1").arg(path()));
}
