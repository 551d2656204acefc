// A small RAII layer over SQLite's C API: a connection, a prepared statement with bound
// parameters, a transaction that rolls back unless committed. Statements are always prepared
// from constant text; values only ever travel as bound parameters.
#ifndef MATD_SQLITE_DB_H
#define MATD_SQLITE_DB_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace matd {

// One column's value: NULL, an integer, a real or a text.
using DbValue = std::variant<std::monostate, int64_t, double, std::string>;

class Db {
  public:
    // flags: SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE and the like. False with error set.
    bool open(const std::string &path, int flags, std::string &error);
    sqlite3 *get() const { return db_.get(); }
    bool is_open() const { return db_ != nullptr; }
    // Runs constant statements (no parameters); false with error set to SQLite's message.
    bool exec(const char *sql, std::string &error);
    int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_.get()); }
    std::string message() const { return sqlite3_errmsg(db_.get()); }
    void close() { db_.reset(); }

  private:
    struct Closer {
        void operator()(sqlite3 *d) const { sqlite3_close_v2(d); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

class Stmt {
  public:
    // Prepares sql; ok() tells whether it worked, rc() the code.
    Stmt(Db &db, const std::string &sql);
    bool ok() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    // Parameters count from 1, as SQLite's do.
    Stmt &bind(int i, const DbValue &v);
    // SQLITE_ROW, SQLITE_DONE or an error code (then also rc()).
    int step();
    // Steps to the end, for statements that return no rows: SQLITE_DONE or the error.
    int run();
    DbValue column(int i) const;
    int64_t column_int(int i) const { return sqlite3_column_int64(stmt_.get(), i); }
    std::string column_text(int i) const;

  private:
    struct Finalizer {
        void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
    int rc_ = SQLITE_OK;
};

// BEGIN IMMEDIATE on construction (the write lock at once, so no reader upgrade can deadlock),
// ROLLBACK on destruction unless commit() succeeded.
class Transaction {
  public:
    explicit Transaction(Db &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool begun() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    int commit();

  private:
    Db &db_;
    int rc_;
    bool done_ = false;
};

}  // namespace matd

#endif
