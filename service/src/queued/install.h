// CInstall: installs one downloaded component on the ESXi host. It finds the
// package inside the component archive, installs it with esxcli (a component
// bundle or a firmware carrier) or runs it (an executable package), tries once
// more after a retryable outcome, reports the install log, the result name and
// an audit record, and removes the component file and what was extracted.
#pragma once

#include <QString>
#include <QStringList>

class CEsxcliOutputParser;

class CInstall {
public:
    CInstall();
    virtual ~CInstall();
    CInstall(const CInstall&) = delete;
    CInstall& operator=(const CInstall&) = delete;

    // 96 when the package was not installed or its outcome not evaluated;
    // otherwise 0 (a component bundle) or the installer program's exit status.
    // logText and resultName are written once the package was found.
    int installComponent(const QString& location, const QString& name, const QStringList& parameters,
                         QString& logText, QString& resultName, qint64 sizeBytes);

    // Unpacks the archive level by level (at most three) until a component
    // bundle or an executable package is found; then name and location
    // describe it. False (both unchanged) when there is none.
    bool getBundleZip(QString& name, QString& location);

    // A component bundle through esxcli: 0 when its outcome was evaluated, 96
    // for an untrusted signer, a refused downgrade or an unreadable console log.
    int deploySoftwareComponent(const QString& location, const QString& name, QStringList parameters,
                                int& rawCode, QString& resultName, QString& consoleText);
    // Removes a component (ESXi 7 and above) or a VIB from the host.
    void uninstallComponent(const QString& name, const QString& consoleLogPath, int esxiMajor);
    // A firmware carrier: esxcli places its payload, "./Execute_Component"
    // runs it, the carrier is removed. The program's exit status, or 96.
    int deployFirmwareComponent(const QString& location, const QString& name, QStringList parameters,
                                int& rawCode, QString& resultName);
    // An executable package run as a program: its exit status, or 96.
    int deployVmexeComponent(const QString& location, const QString& name, QStringList parameters,
                             int& rawCode, QString& resultName, qint64 sizeBytes);

    // The component log: a header appended before each run (0 ready, 1 failed),
    // the section of the last run read back, and a copy per component below
    // the log directory (0 written, 1 not).
    static int configureComponentLog(const QString& name);
    static QString readComponentLog(int code, bool appendCode);
    // The number of sections (headers) the component log holds; 0 when it
    // cannot be read.
    static int componentLogSections();
    static int writeComponentLog(const QString& name, const QString& text);
    // 0, 1 and 2 stay; every other raw code becomes -1.
    static void mapResultCode(int rawCode, int& mappedCode);

    // Whether a file name may be used below a directory: not empty, ".", ".."
    // and without "/".
    static bool isPlainName(const QString& name);
    // The ESXi major version of the host (7 from "7.0.0"; 0 when unknown).
    static int esxiMajorVersion();

    CEsxcliOutputParser* outputParser() const { return parser; }

    // A file the tool names after a package or component (an outside name):
    // in the directory, the tool's prefix "component_" before the stem (a
    // "/" in it made "_") and then the ending, so that it never lands on one
    // of the tool's own files (its logs, database log, results or locks).
    // A name that would not fit a file name (kFileNameBytes) is cut and
    // ends in "_" and 16 hex digits of its SHA-256.
    static QString outsideNamedFile(const QString& directory, const QString& stem, const QString& ending);
    static const int kFileNameBytes = 255;

private:
    // The non-empty parameters, each one argument of the program.
    static QStringList parameterList(const QStringList& parameters);
    static QString joinPath(const QString& directory, const QString& name);
    // The console log of an esxcli run in the log directory, named after the
    // package: every "zip" of the name removed, followed by "log", prefixed.
    static QString esxcliConsoleLog(const QString& name);
    // Runs the program (no shell) with its output into the log, emptied or
    // appended to, logging the command line; its exit status, or -1 when it
    // did not run (logged).
    static int runLogged(const QString& directory, const QString& program, const QStringList& arguments,
                         const QString& log, bool append, const QString& what);
    // esxcli's install words for the ESXi major version.
    static QStringList installVerbs(int esxiMajor);

    CEsxcliOutputParser* parser;
};
