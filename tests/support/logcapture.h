// A process-wide logger writing into a temporary file, for tests that check
// the records an operation writes.
#pragma once

#include <string>

#include <QString>
#include <QStringList>

#include "logging/logger.h"
#include "platform/global.h"
#include "support/testsupport.h"

namespace kivtest {

class LogCapture {
public:
    LogCapture()
    {
        CGlobal::destroyLogger();
        CGlobal::globalLogger = new CLogger(QStringLiteral("Global"), true, CLogger::LineStyle);
        CGlobal::globalLogger->init();
        CGlobal::globalLogFile = QString::fromStdString(dir_.file("kiv_1.log"));
        CGlobal::globalLogger->addLogFile(CGlobal::globalLogFile, QStringLiteral("KIV Log"));
    }
    ~LogCapture() { CGlobal::destroyLogger(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return readFile(dir_.file("kiv_1.log")); }
    // The text with each record's lines after its first joined to the line
    // before them, their line end and two leading blanks replaced by glue
    // (a blank where a wrap trimmed one at its cut).
    std::string unwrapped(const std::string& glue = std::string()) const
    {
        std::string all = text();
        std::string out;
        out.reserve(all.size());
        for (size_t at = 0; at < all.size();) {
            if (all.compare(at, 3, "\n  ") == 0) {
                out += glue;
                at += 3;
                continue;
            }
            out += all[at++];
        }
        return out;
    }

    // How many records of the level ("INFO", "ERROR", ...) carry exactly this
    // message (the log file holds it without blanks and line ends at its
    // ends, a longer line wrapped at 100 characters, each piece trimmed and
    // each after the first indented by two blanks).
    int count(const std::string& level, const std::string& message) const
    {
        const std::string all = text();
        const std::string tail = ":: " + wrapped(message) + "\n\n";
        int found = 0;
        for (size_t at = all.find(tail); at != std::string::npos; at = all.find(tail, at + 1)) {
            const size_t start = all.rfind("\n[", at);
            const size_t begin = start == std::string::npos ? 0 : start + 1;
            if (all.compare(begin, level.size() + 2, "[" + level + "]") == 0)
                ++found;
        }
        return found;
    }
    bool has(const std::string& level, const std::string& message) const { return count(level, message) > 0; }

    // The message as the log file holds it.
    static std::string wrapped(const std::string& message)
    {
        QStringList lines;
        for (const QString& part : QString::fromStdString(message).trimmed().split(QLatin1Char('\n'))) {
            QString rest = part;
            do {
                lines << rest.left(100).trimmed();
                rest = rest.mid(100);
            } while (!rest.isEmpty());
        }
        return lines.join(QStringLiteral("\n  ")).toStdString();
    }

private:
    TempDir dir_;
};

}  // namespace kivtest
