// CStagingDirectoryRule: which paths may serve as the staging directory,
// the directory CLEARSTAGING deletes with everything in it and creates
// again. One rule for every place that takes a staging directory.
#pragma once

#include <QString>
#include <QStringList>

class CStagingDirectoryRule {
public:
    // The installation's own directory; neither it, its directories nor an
    // ancestor of them may be a staging directory.
    static const QString kInstallDirectory;  // "/opt/kiv"
    // Its directories that count even while they do not exist.
    static const QStringList kInstallSubdirectories;

    // True for an absolute, normalised path (no ".", ".." or empty parts;
    // one trailing "/" is allowed) that is not "/", a top-level directory,
    // the installation's directory, one of its directories (also where
    // they resolve to) or an ancestor of them, a mount point, nor goes
    // through a link anywhere along it. A path that does not exist yet can
    // pass. Otherwise false with the reason.
    static bool allows(const QString& path, QString* reason = nullptr);

    // The path as the rule compares it (QDir::cleanPath of it).
    static QString normalised(const QString& path);
};
