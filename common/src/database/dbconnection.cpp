// CDBConnection: opening and closing the database file, the statement table,
// the statistics and the backup.
#include "database/dbconnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "database/dbquery.h"

namespace {

// Owns one SQLite handle from open to close, together with the table of statements prepared on it.
// m_openResult steers the methods: -1 means no open was tried, 0 means open, and another value is
// the code of a failed open, which still counts as initialized until close resets it. prepare
// enters a numbered statement in m_statements and hands out a plain pointer; finalize, finalizeAll
// or close deletes the object behind it. Statements have to go before the handle, since
// sqlite3_close refuses a handle that still has some.
const int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

bool isFilePath(const QString& path)
{
    // SQLite keeps a ":memory:" database in RAM, so creating a file first would leave a stray file
    // of that name.
    return !path.isEmpty() && path != QLatin1String(":memory:");
}

// A database file that does not exist yet is created empty with mode 0600,
// so that it is never readable by others, not even for a moment.
void createPrivateFile(const QString& path)
{
    if (!isFilePath(path))
        return;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes this succeed only for a missing file. An existing one gives -1 and keeps its
    // content and mode; other failures are not reported here either, and the SQLite open that
    // follows meets them itself.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
}

// The database file and the journal files beside it: read and write for the
// owner only.
void restrictModes(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int result = ::chmod(name.constData(), S_IRUSR | S_IWUSR);
    if (result != 0) {
        std::printf("Warning :: Failed to set the permissions of %s to 0600 (chmod result %d: %s)\n",
                    path.toLatin1().constData(), result, std::strerror(errno));
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const QByteArray side = name + suffix;
        struct stat info;
        // The side files may be absent, which is no error. lstat looks at the name itself, so a
        // symbolic link fails the S_ISREG test and chmod does not reach through it to its target.
        if (::lstat(side.constData(), &info) == 0 && S_ISREG(info.st_mode))
            ::chmod(side.constData(), S_IRUSR | S_IWUSR);
    }
}

struct StatusLabel {
    int counter;
    const char* label;
};

void printCounter(const char* label, int current, int highest)
{
    std::printf("%s :: pCurrent=%d , Max reached = %d\n", label, current, highest);
}

}  // namespace

CDBConnection::CDBConnection() = default;

CDBConnection::CDBConnection(const QString& path) : m_path(path) {}

CDBConnection::~CDBConnection()
{
    shrinkMemory();
    close();
}

bool CDBConnection::open()
{
    if (m_path.isEmpty())
        return false;
    // A failed open blocks a second try as well: with m_openResult at 14, for example, open
    // returns false until close has put it back to -1.
    if (m_openResult != -1)
        return false;
    // Must precede the SQLite open, which would otherwise create the file itself with its own
    // default mode. SQLite takes an empty file as a new database.
    createPrivateFile(m_path);
    m_openResult = sqlite3_open_v2(m_path.toUtf8().constData(), &m_handle, OPEN_FLAGS, nullptr);
    if (m_openResult != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and that handle carries the
        // detailed message. It is kept here, and close releases it.
        std::printf("ERROR %d :: %s\n", m_openResult,
                    m_handle ? sqlite3_errmsg(m_handle) : sqlite3_errstr(m_openResult));
        return false;
    }
    restrictModes(m_path);
    return true;
}

bool CDBConnection::close()
{
    if (!isInitialized())
        return true;
    // Every pointer handed out by prepare and not yet finalized is invalid from here on, even if
    // the close below fails.
    qDeleteAll(m_statements);
    m_statements.clear();
    const int result = sqlite3_close(m_handle);
    if (result == SQLITE_BUSY) {
        std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n",
                    m_path.toLatin1().constData());
        // The handle and m_openResult stay as they are, so close can be called again later.
        return false;
    }
    if (result != SQLITE_OK) {
        std::printf("ERROR %d :: %s\n", result, sqlite3_errmsg(m_handle));
        return false;
    }
    m_handle = nullptr;
    m_openResult = -1;
    return true;
}

bool CDBConnection::inTransaction() const
{
    // SQLite turns autocommit off at BEGIN and on again at COMMIT or ROLLBACK, so 0 means a
    // transaction is open. The first test keeps a missing handle away from SQLite.
    return m_openResult == SQLITE_OK && sqlite3_get_autocommit(m_handle) == 0;
}

int CDBConnection::changes() const
{
    return m_openResult == SQLITE_OK ? sqlite3_changes(m_handle) : 0;
}

CDBQuery* CDBConnection::prepare(const QString& sql)
{
    if (!isInitialized()) {
        std::printf("ERROR :: Database not yet initialized");
        return nullptr;
    }
    // The lock covers the id counter and the table together, so two threads cannot get the same id
    // or change the hash at once.
    QMutexLocker lock(&m_mutex);
    CDBQuery* query = new CDBQuery(sql, this);
    // Ids start at 1; 0 is what a query has before it gets one.
    query->setId(++m_nextId);
    m_statements.insert(query->id(), query);
    // The result is not checked here. SQL that does not compile still yields a query, which keeps
    // the error code and fails at exec, so the caller has to finalize it in either case.
    query->prepare();
    return query;
}

bool CDBConnection::finalize(CDBQuery*& query)
{
    QMutexLocker lock(&m_mutex);
    if (!query || !isInitialized()) {
        std::printf("ERROR :: Database not yet initialized");
        return false;
    }
    // Only this connection's own statement: another connection's statement
    // may carry the same id.
    if (m_statements.value(query->id()) != query)
        return false;
    // The entry goes before the object, so the table does not hold a deleted pointer. The caller's
    // own pointer is nulled through the reference; other copies of it dangle.
    m_statements.remove(query->id());
    delete query;
    query = nullptr;
    return true;
}

void CDBConnection::finalizeAll()
{
    if (!isInitialized())
        return;
    // The copy keeps the pointers while the table is emptied, so no entry refers to a query that
    // is being deleted.
    const QHash<int, CDBQuery*> statements = m_statements;
    m_statements.clear();
    qDeleteAll(statements);
}

void CDBConnection::shrinkMemory()
{
    // A connection that is not open has nothing to give back (and no error
    // to report when it is released or deleted).
    if (!isInitialized())
        return;
    CDBQuery* query = prepare(QStringLiteral("PRAGMA shrink_memory"));
    if (!query)
        return;
    if (!query->exec())
        std::printf("Warning :: Failed to shrink memory");
    finalize(query);
}

void CDBConnection::printGlobalStatistics()
{
    static const StatusLabel labels[] = {
        {0, "Memory used"},      {1, "Pagecache used"}, {2, "Pagecache overflow"}, {3, "Scratch used"},
        {4, "Scratch overflow"}, {5, "Malloc size"},    {6, "Parser stack"},       {7, "Pagecache size"},
        {8, "Scratch size"},     {9, "Malloc count"}};
    std::printf("SQLlite usage statistics\n");
    std::printf("---------------------------\n");
    for (const StatusLabel& entry : labels) {
        int current = 0;
        int highest = 0;
        // The last argument 0 leaves the highest value standing; 1 would reset it at each print.
        sqlite3_status(entry.counter, &current, &highest, 0);
        printCounter(entry.label, current, highest);
    }
}

void CDBConnection::printStatistics()
{
    if (!isInitialized()) {
        std::printf("Database not yet initialized");
        return;
    }
    static const StatusLabel labels[] = {
        {0, "Lookaside used"}, {1, "Cache used"},          {2, "Schema overflow"},     {3, "Statements used"},
        {4, "Lookaside hit"},  {5, "Lookaside miss size"}, {6, "Lookaside miss full"}, {7, "Cache hit"},
        {8, "Cache miss"},     {9, "Cache write"}};
    std::printf("Database usage statistics for file %s\n", m_path.toLatin1().constData());
    std::printf("-----------------------------------------\n");
    for (const StatusLabel& entry : labels) {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(m_handle, entry.counter, &current, &highest, 0);
        printCounter(entry.label, current, highest);
    }
}

int CDBConnection::backupTo(const QString& file)
{
    if (file.isEmpty())
        return 1;
    // Nothing to copy from: SQLite would crash on a missing handle and copy
    // nothing from one that failed to open.
    if (m_openResult != SQLITE_OK)
        return SQLITE_MISUSE;
    // The copy holds what the database holds: same mode.
    createPrivateFile(file);
    sqlite3* target = nullptr;
    int result = sqlite3_open(file.toUtf8().constData(), &target);
    if (result == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", m_handle, "main");
        if (backup) {
            // -1 copies all remaining pages in a single step. The step's own result is not read,
            // because finish leaves any error in the target handle, where sqlite3_errcode picks it
            // up below.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        result = sqlite3_errcode(target);
    }
    // Runs after a failed open too, since SQLite may have allocated a handle for it.
    sqlite3_close(target);
    return result;
}
