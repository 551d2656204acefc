// The fitting records' entities: their fields, checks and the five requests on each.
#include <algorithm>
#include <cmath>

#include "fitting_store.h"

namespace matd {

namespace {

// Kept as doubles because FieldDef stores both of its bounds as doubles; 200 and 4000 are exact in
// that type.
constexpr double TEXT = FittingStore::MAX_TEXT, NOTES = FittingStore::MAX_NOTES;

// The order must follow enum Entity, since entity_def() takes the enum's value as the index. Table
// and field names go into the SQL text as they stand, so each must be a real table or column, and
// a new field here needs a migration that adds its column.
const std::vector<EntityDef> ENTITIES = {
    {Entity::RIDER,
     "riders",
     "rider",
     {{"name", FieldType::TEXT, true, 0, TEXT},
      {"weight_kg", FieldType::NUMBER, false, 1, 300},
      {"notes", FieldType::TEXT, false, 0, NOTES}}},
    {Entity::HORSE,
     "horses",
     "horse",
     {{"name", FieldType::TEXT, true, 0, TEXT},
      {"breed", FieldType::TEXT, false, 0, TEXT},
      {"notes", FieldType::TEXT, false, 0, NOTES}}},
    {Entity::SADDLE,
     "saddles",
     "saddle",
     {{"make", FieldType::TEXT, true, 0, TEXT},
      {"model", FieldType::TEXT, false, 0, TEXT},
      {"size", FieldType::TEXT, false, 0, TEXT},
      {"tree", FieldType::TEXT, false, 0, TEXT},
      {"gullet", FieldType::TEXT, false, 0, TEXT},
      {"weight_kg", FieldType::NUMBER, false, 0, 50},
      {"notes", FieldType::TEXT, false, 0, NOTES}}},
    {Entity::FITTER,
     "fitters",
     "fitter",
     {{"name", FieldType::TEXT, true, 0, TEXT}, {"notes", FieldType::TEXT, false, 0, NOTES}}},
    {Entity::FITTING,
     "fittings",
     "fitting",
     {{"date", FieldType::DATE, true},
      {"rider_id", FieldType::REF, true, 0, 0, Entity::RIDER},
      {"horse_id", FieldType::REF, false, 0, 0, Entity::HORSE},
      {"fitter_id", FieldType::REF, false, 0, 0, Entity::FITTER},
      {"notes", FieldType::TEXT, false, 0, NOTES}}},
};

StoreResult invalid(const std::string &field, const std::string &text) {
    return StoreResult::invalid(field, text);
}

// The shape is checked before any conversion, so std::stoi sees nothing but digits and cannot
// throw.
bool valid_date(const std::string &s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8));
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month was checked above, so the index stays within DAYS. 2024-02-29 passes, as 28 + 1 =
    // 29; 1900-02-29 fails, as 1900 divides by 100 but not by 400 and February keeps 28 days.
    return d <= DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Joins the names in the order of s.fields. create() binds its values and get() reads its columns
// in that same order, so the three must stay in step.
std::string columns(const EntityDef &s) {
    std::string c;
    for (const FieldDef &f : s.fields)
        c += std::string(c.empty() ? "" : ", ") + f.name;
    return c;
}

const FieldDef *field_of(const EntityDef &s, const std::string &name) {
    for (const FieldDef &f : s.fields)
        if (name == f.name) return &f;
    return nullptr;
}

// Compares SQLite's extended code, not the primary SQLITE_CONSTRAINT, so a breach of a NOT NULL or
// CHECK rule is not taken for a row still in use.
bool is_foreign_key(int rc) {
    return rc == SQLITE_CONSTRAINT_FOREIGNKEY;
}

}  // namespace

bool clean_text(const std::string &s) {
    for (char c : s) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would count as below
        // 0x20 without this cast.
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7f) return false;
    }
    return true;
}

const std::vector<EntityDef> &entity_defs() {
    return ENTITIES;
}

const EntityDef &entity_def(Entity e) {
    return ENTITIES[static_cast<size_t>(e)];
}

bool FittingStore::exists(Entity e, int64_t id) {
    Stmt s(db_, std::string("SELECT 1 FROM ") + entity_def(e).table + " WHERE id = ?");
    return s.bind(1, id).step() == SQLITE_ROW;
}

// Stops at the first fault and names its field. create() and update() call it inside their
// transaction, so the rows that exists() finds here are the ones the write then refers to.
StoreResult FittingStore::validate(const EntityDef &s, const Record &r) {
    // Unknown names are refused first: the statements are built from s.fields alone, so a misspelt
    // field would otherwise be dropped without a word.
    for (const auto &[name, v] : r.values)
        if (!field_of(s, name))
            return invalid(name, "no such field of a " + std::string(s.singular));
    for (const FieldDef &f : s.fields) {
        auto it = r.values.find(f.name);
        // An absent field is judged like a NULL. Declared in the loop body so that it outlives v,
        // which may refer to it.
        const DbValue none;
        const DbValue &v = it == r.values.end() ? none : it->second;
        if (std::holds_alternative<std::monostate>(v)) {
            if (f.required) return invalid(f.name, std::string(f.name) + " is required");
            continue;
        }
        switch (f.type) {
            case FieldType::TEXT: {
                const std::string *t = std::get_if<std::string>(&v);
                if (!t) return invalid(f.name, std::string(f.name) + " must be a text");
                // An optional text may be empty, and is then stored as an empty text, not as NULL.
                if (f.required && t->empty())
                    return invalid(f.name, std::string(f.name) + " must not be empty");
                // Counts bytes, not letters: a name of 101 two-byte letters has 202 bytes and
                // exceeds the 200.
                if (t->size() > f.max)
                    return invalid(f.name, std::string(f.name) + " is longer than " +
                                               std::to_string(static_cast<int>(f.max)) + " bytes");
                if (!clean_text(*t))
                    return invalid(f.name,
                                   std::string(f.name) + " must not hold control characters");
                break;
            }
            case FieldType::NUMBER: {
                // A whole number is taken as a real. Any other type becomes NAN, which fails both
                // comparisons below, so the negated test refuses it along with values out of
                // range.
                double d = std::holds_alternative<int64_t>(v)
                               ? static_cast<double>(std::get<int64_t>(v))
                           : std::holds_alternative<double>(v) ? std::get<double>(v)
                                                               : NAN;
                if (!(d >= f.min && d <= f.max))
                    return invalid(f.name, std::string(f.name) + " must be a number from " +
                                               std::to_string(static_cast<int>(f.min)) + " to " +
                                               std::to_string(static_cast<int>(f.max)));
                break;
            }
            case FieldType::DATE: {
                const std::string *t = std::get_if<std::string>(&v);
                if (!t || !valid_date(*t))
                    return invalid(f.name, std::string(f.name) + " must be a date YYYY-MM-DD");
                break;
            }
            case FieldType::REF: {
                const int64_t *id = std::get_if<int64_t>(&v);
                if (!id) return invalid(f.name, std::string(f.name) + " must be an id");
                // The table's foreign key would refuse a missing row too, but only as a failed
                // statement; looking first lets the answer name the field and the id.
                if (!exists(f.ref, *id))
                    return invalid(f.name, "no " + std::string(entity_def(f.ref).singular) + " " +
                                               std::to_string(*id));
                break;
            }
        }
    }
    if (r.saddles) {
        if (s.entity != Entity::FITTING)
            return invalid("saddles", "no such field of a " + std::string(s.singular));
        // Counted before write_saddles() removes duplicates, so 51 entries are too many even if
        // they repeat one id.
        if (r.saddles->size() > MAX_SADDLES)
            return invalid("saddles", "at most " + std::to_string(MAX_SADDLES) + " saddles");
        for (int64_t id : *r.saddles)
            if (!exists(Entity::SADDLE, id))
                return invalid("saddles", "no saddle " + std::to_string(id));
    }
    return {};
}

// Keeps exactly these saddles as tried in the fitting; one with recordings of it stays.
StoreResult FittingStore::write_saddles(int64_t fitting, const std::vector<int64_t> &saddles) {
    // The caller must hold an open transaction, as a failure halfway leaves some rows already
    // changed. With 3 and 5 stored and {7, 3, 7} asked for, keep becomes {3, 7}: 5 is deleted, 3
    // is left as it is and 7 is added.
    std::vector<int64_t> keep = saddles;
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    Stmt old(db_, "SELECT saddle_id FROM fitting_saddles WHERE fitting_id = ?");
    old.bind(1, fitting);
    // The ids are collected first and deleted after the loop, so the query never walks over rows
    // that are being removed.
    std::vector<int64_t> drop;
    while (old.step() == SQLITE_ROW)
        if (!std::binary_search(keep.begin(), keep.end(), old.column_int(0)))
            drop.push_back(old.column_int(0));
    // The loop ends on an error as well as after the last row; this tells the two apart before
    // anything is deleted from a partial list.
    if (!old.ok()) return failure(old.rc());
    for (int64_t id : drop) {
        Stmt del(db_, "DELETE FROM fitting_saddles WHERE fitting_id = ? AND saddle_id = ?");
        int rc = del.bind(1, fitting).bind(2, id).run();
        // recording_links refers to the pair of fitting and saddle, so the database itself refuses
        // to drop a pair that a recording uses.
        if (is_foreign_key(rc))
            return {StoreResult::Kind::IN_USE, "saddles",
                    "saddle " + std::to_string(id) + " has recordings in this fitting"};
        if (rc != SQLITE_DONE) return failure(rc);
    }
    for (int64_t id : keep) {
        // OR IGNORE passes over pairs already stored, which the primary key would otherwise
        // reject; a broken foreign key still fails.
        Stmt ins(db_,
                 "INSERT OR IGNORE INTO fitting_saddles (fitting_id, saddle_id) VALUES (?, ?)");
        int rc = ins.bind(1, fitting).bind(2, id).run();
        if (rc != SQLITE_DONE) return failure(rc);
    }
    return {};
}

// id is set before the saddles are written and the commit is made, so it counts only when the
// result is ok.
StoreResult FittingStore::create(Entity e, const Record &in, int64_t &id) {
    const EntityDef &s = entity_def(e);
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    if (StoreResult v = validate(s, in); !v.ok()) return v;
    std::string marks;
    for (size_t i = 0; i < s.fields.size(); ++i)
        marks += i ? ", ?" : "?";
    Stmt ins(db_, std::string("INSERT INTO ") + s.table + " (" + columns(s) + ") VALUES (" + marks +
                      ")");
    int n = 1;
    for (const FieldDef &f : s.fields) {
        auto it = in.values.find(f.name);
        // A field not given is bound as NULL, so each placeholder has a value. SQLite numbers
        // placeholders from 1.
        ins.bind(n++, it == in.values.end() ? DbValue{} : it->second);
    }
    if (int rc = ins.run(); rc != SQLITE_DONE) return failure(rc);
    // Read before write_saddles(), whose own inserts would replace the last id.
    id = db_.last_insert_id();
    if (in.saddles)
        if (StoreResult w = write_saddles(id, *in.saddles); !w.ok()) return w;
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    return {};
}

StoreResult FittingStore::get(Entity e, int64_t id, Record &out) {
    const EntityDef &s = entity_def(e);
    Stmt q(db_, std::string("SELECT id, ") + columns(s) + " FROM " + s.table + " WHERE id = ?");
    int rc = q.bind(1, id).step();
    if (rc == SQLITE_DONE)
        return {StoreResult::Kind::NOT_FOUND, "",
                "no " + std::string(s.singular) + " " + std::to_string(id)};
    if (rc != SQLITE_ROW) return failure(rc);
    out = Record{};
    out.id = q.column_int(0);
    // Column 0 is the id, so field i stands in column i + 1. NULLs are stored too, which gives
    // each field of the entity an entry in values.
    for (size_t i = 0; i < s.fields.size(); ++i)
        out.values[s.fields[i].name] = q.column(static_cast<int>(i) + 1);
    if (e == Entity::FITTING) {
        Stmt sd(db_,
                "SELECT saddle_id FROM fitting_saddles WHERE fitting_id = ? ORDER BY saddle_id");
        sd.bind(1, id);
        // A fitting without saddles gets an empty list; for the other entities saddles stays
        // unset.
        out.saddles.emplace();
        while (sd.step() == SQLITE_ROW)
            out.saddles->push_back(sd.column_int(0));
        if (!sd.ok()) return failure(sd.rc());
    }
    return {};
}

StoreResult FittingStore::list(Entity e, std::vector<Record> &out, const std::string &ref_field,
                               int64_t ref_id) {
    const EntityDef &s = entity_def(e);
    std::string sql = std::string("SELECT id FROM ") + s.table;
    if (!ref_field.empty()) {
        // The field must be a REF of this entity, so a filter on notes, for example, is answered
        // as invalid.
        const FieldDef *f = field_of(s, ref_field);
        if (!f || f->type != FieldType::REF)
            return invalid(ref_field, "no reference of a " + std::string(s.singular));
        sql +=
            std::string(" WHERE ") + f->name + " = ?";  // the field table's name, not the input's
    }
    Stmt q(db_, sql + " ORDER BY id");
    if (!ref_field.empty()) q.bind(1, ref_id);
    std::vector<int64_t> ids;
    while (q.step() == SQLITE_ROW)
        ids.push_back(q.column_int(0));
    if (!q.ok()) return failure(q.rc());
    out.clear();
    // A row that cannot be read ends the list with its error; out may then hold the rows before
    // it.
    for (int64_t id : ids) {
        Record r;
        if (StoreResult g = get(e, id, r); !g.ok()) return g;
        out.push_back(std::move(r));
    }
    return {};
}

// Lays the change over the stored row and validates the whole, so a required field fails only if
// the change itself clears or spoils it.
StoreResult FittingStore::update(Entity e, int64_t id, const Record &change) {
    const EntityDef &s = entity_def(e);
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    Record now;
    if (StoreResult g = get(e, id, now); !g.ok()) return g;
    // A name the entity lacks is let in here and refused by validate().
    for (const auto &[name, v] : change.values)
        now.values[name] = v;
    // Replaces the list that get() loaded. If the change has none, the stored saddles are left
    // untouched; an empty list removes them all.
    now.saddles = change.saddles;
    if (StoreResult v = validate(s, now); !v.ok()) return v;
    std::string set;
    for (const FieldDef &f : s.fields)
        set += std::string(set.empty() ? "" : ", ") + f.name + " = ?";
    Stmt up(db_, std::string("UPDATE ") + s.table + " SET " + set + " WHERE id = ?");
    int n = 1;
    for (const FieldDef &f : s.fields)
        up.bind(n++, now.values[f.name]);
    // n has moved past the fields: a rider has three, so the id is bound as the fourth value.
    up.bind(n, id);
    if (int rc = up.run(); rc != SQLITE_DONE) return failure(rc);
    if (now.saddles)
        if (StoreResult w = write_saddles(id, *now.saddles); !w.ok()) return w;
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    return {};
}

// Foreign keys decide whether the row may go. Deleting a fitting takes its fitting_saddles rows
// along by cascade, unless a recording is linked to it.
StoreResult FittingStore::remove(Entity e, int64_t id) {
    const EntityDef &s = entity_def(e);
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    Stmt del(db_, std::string("DELETE FROM ") + s.table + " WHERE id = ?");
    int rc = del.bind(1, id).run();
    if (is_foreign_key(rc))
        return {StoreResult::Kind::IN_USE, "",
                "the " + std::string(s.singular) + " " + std::to_string(id) +
                    (e == Entity::FITTING ? " has recordings" : " is named by a fitting")};
    if (rc != SQLITE_DONE) return failure(rc);
    // Deleting an id that does not exist is no error to SQLite. The count covers the DELETE's own
    // rows without cascaded ones, so 0 means there was no such row.
    if (sqlite3_changes(db_.get()) == 0)
        return {StoreResult::Kind::NOT_FOUND, "",
                "no " + std::string(s.singular) + " " + std::to_string(id)};
    if (int c = t.commit(); c != SQLITE_OK) return failure(c);
    return {};
}

}  // namespace matd
