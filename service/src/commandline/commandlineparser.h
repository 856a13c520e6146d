// CCommandLineParser: turns the typed command line (without the program name)
// into a validated command record. It prints nothing; it only logs.
#pragma once

#include <QHash>
#include <QString>
#include <memory>

#include "commandline/command.h"
#include "model/hintent.h"

class CCommandLineParser {
public:
    CCommandLineParser();
    ~CCommandLineParser();
    CCommandLineParser(const CCommandLineParser&) = delete;
    CCommandLineParser& operator=(const CCommandLineParser&) = delete;

    // Empties the table, then fills it: upper-case typed name -> command id.
    void initCommandTable();
    // False for an empty line; otherwise parseSingleCommand.
    bool parse(const QString& line);
    // "-" or "/", the command word and the rest after the first blank
    // (trimmed), handed to the record for validation.
    bool parseSingleCommand(const QString& line);
    // The command intent once the last validation succeeded, else null. It
    // outlives the parser.
    HSharedPtr getCommandIntent() const;

    const QHash<QString, int>& commandTable() const { return m_commandTable; }

private:
    QHash<QString, int> m_commandTable;
    // Made by the first parse that finds its command, re-initialised by later
    // ones.
    std::unique_ptr<CCommand> m_command;
};
