// Writes into the database given as argument and prints the result, for
// watching the busy retry from outside the test process:
//   db_busy_probe DB save     saves a new CDbThing
//   db_busy_probe DB remove   removes the stored CDbThing named "stored"
#include <cstdio>
#include <cstring>

#include "database/dbconnectionpool.h"
#include "dbtesting.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    CDBConnectionPool::instance()->setDatabase(QString::fromLocal8Bit(argv[1]));
    if (std::strcmp(argv[2], "save") == 0) {
        CDbThing thing;
        thing.setString("name", "probe");
        std::printf("saved %d\n", thing.save());
        return 0;
    }
    bool ok = false;
    const HSharedPtr stored = CHIntent::findFirst("CDbThing", &ok, "name", "stored");
    if (!stored)
        return 3;
    std::printf("removed %d\n", stored->remove() ? 1 : 0);
    return 0;
}
