// CGlobal: setting up the tool's database.
#include "constants.h"
#include "dbconnectionpool.h"
#include "global.h"
#include "hintent.h"
#include "logger.h"

int CGlobal::initDatabase()
{
    CDBConnectionPool::instance()->setDatabase(INSTALL_ROOT + QStringLiteral("vital/kiv.pdb"));
    CHIntent::createTables();
    if (globalLogger)
        globalLogger->addLogFile(logDirectory.filePath(QStringLiteral("database.log")),
                                 QStringLiteral("Database Log"));
    return 0;
}
