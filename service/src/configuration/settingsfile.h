// CSettingsFile: the reader of the settings file, the one portable form of
// the tool's settings. Entries of two lines, a key line "[<" KEY ">]" and a
// value line; "#" and "//" lines are comments. Every file in that format the
// tool reads goes through readConfigFile, which yields the parameter records
// the SET executor applies.
#pragma once

#include <QHash>
#include <QString>

#include "model/hintent.h"
#include "platform/global.h"

class CSettingsFile {
public:
    // The bounds of what is read: a longer line or a larger file is refused.
    static const int MaxLineBytes = 64 * 1024;
    static const qint64 MaxFileBytes = CGlobal::kSettingsFileLimit;

    // Builds the two SET option tables once.
    CSettingsFile();

    // True when the whole file was read. parameters is emptied once the file
    // is open and gets one record per complete entry ("parameter_name" upper
    // case, "parameter_index", "parameter_value" trimmed and as read). Any
    // broken rule ends the read with false, the entries before it kept.
    // silent quiets the value rules' console texts. A path that is no
    // regular file (a link included) or a file above the bounds is refused
    // before anything is read, parameters untouched.
    bool readConfigFile(const QString& path, HIntentList& parameters, bool silent) const;

    // The option id of an upper-case key in either table, 0 for none.
    int optionId(const QString& key) const;
    bool isInternal(const QString& key) const { return m_internalOptions.contains(key); }

private:
    QHash<QString, int> m_setOptions;
    QHash<QString, int> m_internalOptions;
};
