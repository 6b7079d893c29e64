#include "remote/api/JobDatabase.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

namespace siderama {

namespace {

constexpr int busyTimeoutMs = 5000;
constexpr auto firstPause = std::chrono::milliseconds(50);
constexpr auto longestPause = std::chrono::milliseconds(2000);

// The connections this thread opened, closed when it ends.
struct ThreadConnections {
    std::set<QString> names;
    ~ThreadConnections() {
        for (const QString& name : names) QSqlDatabase::removeDatabase(name);
    }
};
thread_local ThreadConnections threadConnections;
thread_local QString threadError;
thread_local QSqlError queryError;  // of the last query that failed

std::atomic<int> databases{0};

QString decoded(const QString& text) { return QUrl::fromPercentEncoding(text.toUtf8()); }

}  // namespace

JobDatabaseLocation JobDatabaseLocation::parse(const QString& url, const QString& sqlitePath) {
    JobDatabaseLocation location;
    if (url.trimmed().isEmpty()) {
        location.path = sqlitePath;
        return location;
    }
    static const QRegularExpression form(
        R"(^postgres(?:ql)?://(?:([^:@/]*)(?::([^@/]*))?@)?([^:/?]*)(?::(\d+))?/([^?/]+)(?:\?(.*))?$)");
    const QRegularExpressionMatch match = form.match(url.trimmed());
    if (!match.hasMatch())
        throw std::runtime_error("The job database must be postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE "
                                 "(HOST may be a socket folder, percent-encoded, or ?host=/folder)");
    location.postgres = true;
    location.user = decoded(match.captured(1));
    location.password = decoded(match.captured(2));
    location.host = decoded(match.captured(3));
    if (!match.captured(4).isEmpty()) location.port = match.captured(4).toInt();
    location.name = decoded(match.captured(5));
    const QUrlQuery query(match.captured(6));
    if (query.hasQueryItem("host")) location.host = query.queryItemValue("host", QUrl::FullyDecoded);
    if (location.port > 65535) throw std::runtime_error("The job database's port is no port number");
    return location;
}

QString JobDatabaseLocation::description() const {
    if (!postgres) return path;
    QString text = "postgresql://" + (user.isEmpty() ? QString() : user + "@") + (host.isEmpty() ? "localhost" : host);
    if (port >= 0) text += ":" + QString::number(port);
    return text + "/" + name;
}

JobDatabase::JobDatabase(JobDatabaseLocation location)
    : where(std::move(location)), prefix("siderama-jobs-" + QString::number(++databases) + "-") {
    const QString driver = where.postgres ? "QPSQL" : "QSQLITE";
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw std::runtime_error("Qt's " + driver.toStdString() + " database driver is not installed");
    if (!connection().isOpen())
        throw std::runtime_error("Can't open the job database " + where.description().toStdString() + ": " +
                                 threadError.toStdString());
}

JobDatabase::~JobDatabase() {
    const QString name = connectionName();
    if (threadConnections.names.erase(name)) QSqlDatabase::removeDatabase(name);
}

QString JobDatabase::connectionName() const {
    return prefix + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

QString JobDatabase::lastError() const { return threadError; }

bool JobDatabase::open(QSqlDatabase& db) const {
    if (where.postgres) {
        db.setHostName(where.host);
        if (where.port >= 0) db.setPort(where.port);
        db.setUserName(where.user);
        db.setPassword(where.password);  // empty: libpq reads ~/.pgpass
        db.setDatabaseName(where.name);
        db.setConnectOptions("connect_timeout=5;keepalives_idle=10;keepalives_interval=5;keepalives_count=3;"
                            "options=-cclient_min_messages=warning");
    } else {
        db.setDatabaseName(where.path);
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=" + QString::number(busyTimeoutMs));
    }
    if (!db.open()) {
        threadError = db.lastError().text().trimmed();
        return false;
    }
    if (!where.postgres) {
        QSqlQuery pragmas(db);
        if (!pragmas.exec("PRAGMA journal_mode=WAL") || !pragmas.exec("PRAGMA synchronous=NORMAL")) {
            threadError = pragmas.lastError().text();
            db.close();
            return false;
        }
    }
    return true;
}

QSqlDatabase JobDatabase::connection() {
    const QString name = connectionName();
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(where.postgres ? "QPSQL" : "QSQLITE", name);
        threadConnections.names.insert(name);
    }
    if (!db.isOpen()) open(db);
    return db;
}

bool JobDatabase::transient(const QSqlError& error) const {
    const QString code = error.nativeErrorCode();
    if (!where.postgres) return code == "5" || code == "6" || code.isEmpty();  // busy, locked
    // Lost connections, serialization failures, deadlocks, a server shutting down or starting.
    return code.isEmpty() || code.startsWith("08") || code.startsWith("40") || code.startsWith("57P");
}

bool JobDatabase::transaction(const std::function<bool(QSqlDatabase&)>& steps, int attempts) {
    auto pause = firstPause;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(pause);
            pause = std::min(longestPause, pause * 2);
        }
        QSqlDatabase db = connection();
        if (!db.isOpen()) continue;
        QSqlQuery control(db);
        if (!control.exec(where.postgres ? "BEGIN" : "BEGIN IMMEDIATE")) {
            threadError = control.lastError().text();
            if (!transient(control.lastError())) return false;
            db.close();
            continue;
        }
        queryError = QSqlError();
        QSqlError failure;
        if (steps(db)) {
            if (control.exec("COMMIT")) return true;
            failure = control.lastError();
            threadError = failure.text();
        } else {
            failure = queryError;
        }
        QSqlQuery(db).exec("ROLLBACK");
        // A step that failed for its own reason ends the attempts.
        if (!failure.isValid() || !transient(failure)) return false;
        if (where.postgres) db.close();  // reconnects next time
    }
    return false;
}

bool JobDatabase::read(const std::function<bool(QSqlDatabase&)>& steps) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlDatabase db = connection();
        if (db.isOpen() && steps(db)) return true;
        if (!where.postgres) return false;
        db.close();
    }
    return false;
}

QString JobDatabase::dialect(QString sql) const {
    sql.replace("%ID%", where.postgres ? "SERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT");
    sql.replace("%BLOB%", where.postgres ? "BYTEA" : "BLOB");
    sql.replace("%NOW%", where.postgres ? "(extract(epoch from clock_timestamp()) * 1000)::bigint"
                                        : "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)");
    sql.replace("%LOCK%", where.postgres ? "FOR UPDATE SKIP LOCKED" : "");
    return sql;
}

std::optional<QSqlQuery> JobDatabase::run(QSqlDatabase& db, const QString& sql, const QVariantList& values) const {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // PostgreSQL prepares no schema changes or notifications: what binds nothing runs as it is.
    if (!values.isEmpty() && !query.prepare(dialect(sql))) {
        queryError = query.lastError();
        threadError = queryError.text();
        return std::nullopt;
    }
    for (const QVariant& value : values) query.addBindValue(value);
    if (!(values.isEmpty() ? query.exec(dialect(sql)) : query.exec())) {
        queryError = query.lastError();
        threadError = queryError.text();
        return std::nullopt;
    }
    return query;
}

}  // namespace siderama
