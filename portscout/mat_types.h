// Mat types, their report names and the identification lines that name them.
#ifndef PORTSCOUT_MAT_TYPES_H
#define PORTSCOUT_MAT_TYPES_H

#include <cstddef>

enum MATTENTYP {
    MT_STD = 1,
    MT_SAT = 2,
    MT_SAT_1 = 3,
};

constexpr int N_MATTENTYPEN = 3;

// Entry k belongs to the type of value k + 1; the two tables run in parallel.
extern const char *const mt_namen[N_MATTENTYPEN];
extern const char *const mt_kennungen[N_MATTENTYPEN];

// Name of a mat type for the report line.
inline const char *mt_name(MATTENTYP t) {
    return mt_namen[t - 1];
}

// Index into mt_namen of the first identification equal to ident over its buf_len bytes,
// or -1 when none is.
int mt_lookup(const char *ident, size_t buf_len);

#endif
