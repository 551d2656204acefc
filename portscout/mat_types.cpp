/*
 * Finds a mat type's table index from its identification.
 */
#include "mat_types.h"

#include <cstring>

const char *const mt_namen[N_MATTENTYPEN] = {"MT_STD", "MT_SAT", "MT_SAT_1"};
const char *const mt_kennungen[N_MATTENTYPEN] = {"", "S", "S-1"};

int mt_lookup(const char *ident, size_t buf_len) {
    for (int k = 0; k < N_MATTENTYPEN; ++k) {
        // The terminating NUL counts too: with buf_len above 1, "S-1" does not match "S".
        if (strncmp(ident, mt_kennungen[k], buf_len) == 0) return k;
    }
    return -1;
}
