/*
 * Wraps SQLite handles so that they are released with their owners, and turns its results into
 * codes, messages and DbValue. A statement is prepared, bound, stepped and then read by column;
 * its first error sticks, so a chain of binds can be checked once, at the step.
 */
#include "sqlite_db.h"

namespace matd {

bool Db::open(const std::string &path, int flags, std::string &error) {
    sqlite3 *d = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &d, flags, nullptr);
    // Owned before the check, since SQLite can hand out a handle even when opening fails, and that
    // one must be closed too.
    db_.reset(d);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the reset.
        error = d ? sqlite3_errmsg(d) : sqlite3_errstr(rc);
        db_.reset();
        return false;
    }
    // Codes now carry detail, such as SQLITE_CONSTRAINT_UNIQUE; the low byte is the primary code.
    sqlite3_extended_result_codes(d, 1);
    return true;
}

bool Db::exec(const char *sql, std::string &error) {
    char *msg = nullptr;
    int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return true;
    error = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return false;
}

Stmt::Stmt(Db &db, const std::string &sql) {
    sqlite3_stmt *s = nullptr;
    rc_ = sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    stmt_.reset(s);
}

Stmt &Stmt::bind(int i, const DbValue &v) {
    if (!ok()) return *this;
    sqlite3_stmt *s = stmt_.get();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v))
        rc = sqlite3_bind_null(s, i);
    else if (const int64_t *n = std::get_if<int64_t>(&v))
        rc = sqlite3_bind_int64(s, i, *n);
    else if (const double *d = std::get_if<double>(&v))
        rc = sqlite3_bind_double(s, i, *d);
    else {
        const std::string &t = std::get<std::string>(v);
        // SQLITE_TRANSIENT makes SQLite copy the text, so v may end before the step.
        rc = sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) rc_ = rc;
    return *this;
}

int Stmt::step() {
    if (!ok()) return rc_;
    int rc = sqlite3_step(stmt_.get());
    // Rows and the normal end are not kept in rc_, so ok() stays true between steps.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) rc_ = rc;
    return rc;
}

int Stmt::run() {
    int rc;
    while ((rc = step()) == SQLITE_ROW) {
    }
    return rc;
}

DbValue Stmt::column(int i) const {
    switch (sqlite3_column_type(stmt_.get(), i)) {
        case SQLITE_INTEGER:
            return column_int(i);
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt_.get(), i);
        case SQLITE_NULL:
            return std::monostate{};
        // Blobs come back as text too.
        default:
            return column_text(i);
    }
}

std::string Stmt::column_text(int i) const {
    const unsigned char *t = sqlite3_column_text(stmt_.get(), i);
    // Asked after the text, whose conversion may change the length.
    int n = sqlite3_column_bytes(stmt_.get(), i);
    return t ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(n)) : "";
}

Transaction::Transaction(Db &db) : db_(db) {
    rc_ = sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
}

Transaction::~Transaction() {
    if (rc_ == SQLITE_OK && !done_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

int Transaction::commit() {
    int rc = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
    // After a failed commit done_ stays false, and the destructor rolls back.
    if (rc == SQLITE_OK) done_ = true;
    return rc;
}

}  // namespace matd
