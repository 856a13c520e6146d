// CGlobal: setting up the tool's database.
#include "database/dbconnectionpool.h"
#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/constants.h"
#include "platform/global.h"

// Gives the connection pool its database path before the tables are created, then adds the
// database log when a logger exists. The result is 0 either way.
int CGlobal::initDatabase()
{
    CDBConnectionPool::instance()->setDatabase(INSTALL_ROOT + QStringLiteral("vital/kiv.pdb"));
    CHIntent::createTables();
    if (globalLogger)
        globalLogger->addLogFile(logDirectory.filePath(QStringLiteral("database.log")),
                                 QStringLiteral("Database Log"));
    return 0;
}
