#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace siderama {

// Where the job store lives: a SQLite file (the default) or a PostgreSQL
// database that several members of one service share.
struct JobDatabaseLocation {
    bool postgres = false;
    QString path;  // SQLite: the file
    QString host, user, password, name;
    int port = -1;

    // `url` empty: SQLite at `sqlitePath`; else postgresql://USER[:PASSWORD]@HOST[:PORT]/DB,
    // HOST a percent-encoded socket folder or given as ?host=/dir. Throws
    // std::runtime_error for anything else.
    static JobDatabaseLocation parse(const QString& url, const QString& sqlitePath);
    // For the log: never the password.
    QString description() const;
};

// One database through Qt SQL, with a connection per thread (Qt SQL's rule),
// opened when a thread first needs it and closed when the thread ends.
// Writes run in transactions that are retried while SQLite is locked by
// another program or PostgreSQL is restarting, with growing pauses.
class JobDatabase {
public:
    // Opens this thread's connection; throws std::runtime_error when it cannot.
    explicit JobDatabase(JobDatabaseLocation location);
    ~JobDatabase();
    JobDatabase(const JobDatabase&) = delete;
    JobDatabase& operator=(const JobDatabase&) = delete;

    const JobDatabaseLocation& location() const { return where; }
    bool postgres() const { return where.postgres; }
    // This thread's connection, reopened when it was lost; closed when it cannot be.
    QSqlDatabase connection();
    // Runs `steps` in one write transaction; false when it could not be committed
    // within `attempts` tries. SQLite takes its write lock at the start.
    bool transaction(const std::function<bool(QSqlDatabase&)>& steps, int attempts);
    // Runs a read, retried once on a fresh connection when the old one was lost.
    bool read(const std::function<bool(QSqlDatabase&)>& steps);
    // The last error of this thread, for messages.
    QString lastError() const;

    // `sql` with the engine's words for %ID% (an id column), %BLOB%, %NOW%
    // (milliseconds on the database's clock) and %LOCK% (row locks that skip
    // rows others hold).
    QString dialect(QString sql) const;
    // A query of `sql` run with `values`; none when it failed.
    std::optional<QSqlQuery> run(QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) const;

private:
    QString connectionName() const;
    bool open(QSqlDatabase& db) const;
    bool transient(const QSqlError& error) const;

    JobDatabaseLocation where;
    QString prefix;  // of this database's connection names
};

}  // namespace siderama
