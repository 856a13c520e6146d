/*
 * Turns one typed line into a validated command record, using a name-to-id table that the
 * constructor fills. parse turns away an empty line, and parseSingleCommand splits off the command
 * word, looks it up and passes id, name and rest to a single CCommand, which checks the options.
 * getCommandIntent then reads the outcome from that same record. A line refused before the lookup
 * succeeds leaves the record untouched, so the result of parse must be checked before the intent
 * is used.
 */
#include "commandline/commandlineparser.h"

#include <QStringList>

#include "logging/logger.h"
#include "platform/global.h"

CCommandLineParser::CCommandLineParser()
{
    initCommandTable();
}

CCommandLineParser::~CCommandLineParser()
{
    m_commandTable.clear();
}

void CCommandLineParser::initCommandTable()
{
    static const struct {
        const char* name;
        int id;
    } rows[] = {
        {"HELP", CCommand::CMD_HELP},
        {"?", CCommand::CMD_HELP},
        {"STATUS", CCommand::CMD_STATUS},
        {"STAGE", CCommand::CMD_STAGE},
        {"DEPLOY", CCommand::CMD_DEPLOY},
        {"DEPLOYREBOOT", CCommand::CMD_DEPLOY_REBOOT},
        {"SET", CCommand::CMD_SET},
        {"IMPORTCONFIG", CCommand::CMD_IMPORT_CONFIG},
        {"EXPORTCONFIG", CCommand::CMD_EXPORT_CONFIG},
        {"REGISTER", CCommand::CMD_REGISTER},
        {"DEREGISTER", CCommand::CMD_DEREGISTER},
        {"CLEARSTAGING", CCommand::CMD_CLEAR_STAGING},
        {"ACTIVATE", CCommand::CMD_ACTIVATE},
        {"STOP", CCommand::CMD_STOP},
        {"START", CCommand::CMD_START},
        {"VERSION", CCommand::CMD_VERSION},
        {"DEPLOYFINISH", CCommand::CMD_DEPLOY_FINISH},
        {"VERIFY", CCommand::CMD_VERIFY},
        {"ISSELFUPDATE", CCommand::CMD_IS_SELF_UPDATE},
        {"CONFIGURE", CCommand::CMD_CONFIGURE},
        {"IMPORTKEYS", CCommand::CMD_IMPORT_KEYS},
        {"IMPORTCONFIGFROMTAV", CCommand::CMD_IMPORT_CONFIG_FROM_TAV},
        {"CLEARZEMCREDS", CCommand::CMD_CLEAR_ZEM_CREDS},
        {"ADDCERTIFICATE", CCommand::CMD_ADD_CERTIFICATE},
        {"CLEARCERTIFICATE", CCommand::CMD_CLEAR_CERTIFICATE},
    };
    // Emptied first so that a second call rebuilds the same table; HELP and ? are two keys for one
    // id.
    m_commandTable.clear();
    for (const auto& row : rows)
        m_commandTable.insert(QString::fromLatin1(row.name), row.id);
}

bool CCommandLineParser::parse(const QString& line)
{
    // Masked only when the record is written: masking a URL logs a line of
    // its own.
    if (CGlobal::globalLogger && CGlobal::globalLogger->isDebugEnabled())
        KIV_DEBUG(QStringLiteral("Command without EXE name: %1").arg(CCommand::maskedForLog(line)));
    // Only a line of length zero stops here; one made of blanks goes on and fails the prefix test.
    if (line.length() == 0) {
        KIV_INFO(QStringLiteral("No command provided"));
        return false;
    }
    return parseSingleCommand(line);
}

bool CCommandLineParser::parseSingleCommand(const QString& line)
{
    const auto refuse = [] {
        KIV_INFO(QStringLiteral("at the end of the parseSingleCommand status is false"));
        return false;
    };

    if (!line.startsWith(QLatin1Char('-')) && !line.startsWith(QLatin1Char('/'))) {
        KIV_INFO(QStringLiteral("Command %1 is invalid").arg(CCommand::maskedForLog(line)));
        return refuse();
    }

    // Empty parts are kept so that the join restores runs of blanks inside the rest: "-set A=x  y"
    // gives the word "-set" and the rest "A=x  y" with both blanks. The split yields at least one
    // piece, so takeFirst has something to take.
    QStringList pieces = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const QString word = pieces.takeFirst();
    const QString rest = pieces.join(QLatin1Char(' ')).trimmed();
    // Only the first character goes: "--help" names "-HELP".
    const QString name = word.mid(1).trimmed().toUpper();

    // A lone "-" or "/" gives an empty name, which is no key of the table and is refused here.
    const auto found = m_commandTable.constFind(name);
    if (found == m_commandTable.constEnd()) {
        KIV_INFO(QStringLiteral("Command %1 is invalid").arg(CCommand::maskedForLog(name)));
        return refuse();
    }

    // Reusing the record is sound because init resets it and gives it a fresh intent, while
    // readers of an earlier intent keep theirs.
    if (!m_command)
        m_command.reset(new CCommand(found.value(), name, rest));
    else
        m_command->init(found.value(), name, rest);

    if (m_command->validateParameters())
        return true;
    return refuse();
}

HSharedPtr CCommandLineParser::getCommandIntent() const
{
    if (!m_command)
        return HSharedPtr();
    const HSharedPtr intent = m_command->commandIntent();
    // The name member serves as the success mark: init leaves a fresh intent without it, and
    // buildCommandIntent writes it once validation passes.
    if (!intent || !intent->hasMember(QStringLiteral("command_name")))
        return HSharedPtr();
    return intent;
}
