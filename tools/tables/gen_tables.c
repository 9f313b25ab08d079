/* Writes one of the library's tables in the form a copy of it takes, to
 * standard output, for the copies that cannot include a C header:
 *   gen_tables json            web/param_table.json
 *   gen_tables python          bindings/python/quarn_dll/_param_table.py
 *   gen_tables csharp          the generated part of bindings/dotnet/QuarnDll.cs
 *   gen_tables python-errors   bindings/python/quarn_dll/_socket_errors.py
 * The parameter table is QUARN_PARAM_TABLE of the public header, the error
 * words those of platform/socket_errors.h. tables.py puts them in place or
 * checks that they are. Plain C: the header's table is for C hosts too. */
#include "platform/socket_errors.h"
#include "quarn_dll.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

struct row {
    int id;
    const char *kind;
    int min;
    int max;
    int settable;
};

#define ROW(id, kind, min, max, settable) {id, #kind, min, max, settable},
static const struct row rows[] = {QUARN_PARAM_TABLE(ROW)};
#undef ROW
#define ROW_COUNT ((int)(sizeof rows / sizeof rows[0]))

/* The ids with a name of their own: the header's PARAM_ macros. */
struct named {
    int id;
    const char *macro;
};
#define NAMED(m) \
    { m, #m }
static const struct named names[] = {NAMED(PARAM_USER_ID), NAMED(PARAM_SERIAL_LINE),
                                     NAMED(PARAM_BYTES_LENGTH), NAMED(PARAM_BYTES)};
#undef NAMED
#define NAME_COUNT ((int)(sizeof names / sizeof names[0]))

static const char *const prefix = "PARAM_";

/* The name of an id after the PARAM_ prefix, or null. */
static const char *name_of(int id) {
    int i;
    for (i = 0; i < NAME_COUNT; ++i)
        if (names[i].id == id) return names[i].macro + strlen(prefix);
    return NULL;
}

/* USER_ID as UserId, text as Text. */
static void print_pascal(const char *upper) {
    int start = 1;
    for (; *upper; ++upper) {
        if (*upper == '_') {
            start = 1;
            continue;
        }
        putchar(start ? toupper((unsigned char)*upper) : tolower((unsigned char)*upper));
        start = 0;
    }
}

static void json(void) {
    int i;
    printf("{\"params\": [\n");
    for (i = 0; i < ROW_COUNT; ++i) {
        const struct row *r = &rows[i];
        printf("  {\"id\": %d, \"kind\": \"%s\", ", r->id, r->kind);
        if (strcmp(r->kind, "number") == 0)
            printf("\"bytes\": %d, ", r->max);
        else if (strcmp(r->kind, "serial") != 0)
            printf("\"min\": %d, \"max\": %d, ", r->min, r->max);
        printf("\"settable\": %s}%s\n", r->settable ? "true" : "false",
               i + 1 < ROW_COUNT ? "," : "");
    }
    printf("]}\n");
}

static void python(void) {
    int i;
    printf("\"\"\"The library's parameter table, QUARN_PARAM_TABLE of quarn_dll.h, as\n"
           "tools/tables writes it (do not edit: the build's tables target\n"
           "writes it again, and a test fails when it differs from the header's).\"\"\"\n\n"
           "from __future__ import annotations\n\n"
           "from typing import Dict, NamedTuple\n\n"
           "from ._enum import IntEnum\n\n\n"
           "class Row(NamedTuple):\n"
           "    kind: str  # \"text\", \"number\", \"serial\" or \"bytes\"\n"
           "    min: int\n"
           "    max: int\n"
           "    settable: bool\n\n\n");
    for (i = 0; i < NAME_COUNT; ++i) printf("%s = %d\n", names[i].macro, names[i].id);
    printf("\n\nclass ParamId(IntEnum):\n"
           "    \"\"\"Parameter ids (the tags of the entries on the wire).\"\"\"\n\n");
    for (i = 0; i < ROW_COUNT; ++i) {
        const char *name = name_of(rows[i].id);
        if (name)
            printf("    %s = %d\n", name, rows[i].id);
        else
            printf("    %s%d = %d\n", prefix, rows[i].id, rows[i].id);
    }
    printf("    # The numbered names of those above.\n");
    for (i = 0; i < NAME_COUNT; ++i) printf("    %s%d = %d\n", prefix, names[i].id, names[i].id);
    printf("\n\nROWS: Dict[int, Row] = {\n");
    for (i = 0; i < ROW_COUNT; ++i) {
        const struct row *r = &rows[i];
        printf("    %d: Row(\"%s\", %d, %d, %s),\n", r->id, r->kind, r->min, r->max,
               r->settable ? "True" : "False");
    }
    printf("}\n");
}

struct error_words {
    int number;
    const char *words;
};
#define WORDS(name, number, winsock, e1, e2, words) {number, words},
static const struct error_words errors[] = {QUARN_SOCKET_ERRORS(WORDS)};
#undef WORDS
#define ERROR_COUNT ((int)(sizeof errors / sizeof errors[0]))

static void python_errors(void) {
    int i;
    printf("\"\"\"Windows Sockets error numbers in words, from the library's error list\n"
           "(platform/socket_errors.h), as tools/tables writes it (do not edit: the\n"
           "build's tables target writes it again, and a test fails when it differs).\"\"\"\n\n"
           "from __future__ import annotations\n\n"
           "from typing import Dict\n\n"
           "MEANINGS: Dict[int, str] = {\n");
    for (i = 0; i < ERROR_COUNT; ++i)
        printf("    %d: \"%s\",\n", errors[i].number, errors[i].words);
    printf("}\n");
}

static void csharp(void) {
    int i;
    printf("    // ---- Generated from QUARN_PARAM_TABLE of quarn_dll.h by tools/tables:\n"
           "    // do not edit (the build's tables target writes it again).\n"
           "    public static partial class Params\n"
           "    {\n");
    for (i = 0; i < NAME_COUNT; ++i) {
        printf("        public const uint ");
        print_pascal(names[i].macro + strlen(prefix));
        printf(" = %d;\n", names[i].id);
    }
    printf("\n        public static readonly ParamInfo[] Table = {\n");
    for (i = 0; i < ROW_COUNT; ++i) {
        const struct row *r = &rows[i];
        printf("            new ParamInfo(%d, ParamKind.", r->id);
        print_pascal(r->kind);
        printf(", %d, %d, %s),\n", r->min, r->max, r->settable ? "true" : "false");
    }
    printf("        };\n"
           "    }\n"
           "    // ---- End of the generated part.\n");
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "json") == 0) {
        json();
    } else if (argc == 2 && strcmp(argv[1], "python") == 0) {
        python();
    } else if (argc == 2 && strcmp(argv[1], "csharp") == 0) {
        csharp();
    } else if (argc == 2 && strcmp(argv[1], "python-errors") == 0) {
        python_errors();
    } else {
        fprintf(stderr, "usage: gen_tables json|python|csharp|python-errors\n");
        return 2;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
