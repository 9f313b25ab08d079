/*
 * Runs the console commands that read or change the store. Each command checks its words, refuses
 * bad ones with an error, and otherwise works through the store's database or the store link,
 * prints any item lines through s.out and gives its one result through s.say. Stored records are
 * turned back into the structures of live records, so that the same output functions describe
 * both. The queued form of a command takes two steps in order: take_queue_flags strips the flags
 * from the words, then enqueue checks and stores what is left. Words are counted from the command
 * itself, a[0], and several commands read a[1] without testing for it, so the caller must have
 * made sure it is there.
 */
#include "store_commands.h"

#include "store_link.h"
#include "store_time.h"
#include "tools/common/text.h"

#include <cstring>
#include <memory>

namespace dsc {
namespace store_commands {

const char NO_STORE[] = "this centre keeps no store: start it with --store FILE (docs/store.md)";

namespace {

using output::fields;
using output::outcome;

// Used when history gets no --limit. HISTORY_MOST is the largest --limit accepted, which also
// keeps the cast to int in history() within range.
constexpr int HISTORY_DEFAULT = 20;
constexpr int HISTORY_MOST = 1000;

// Only exactly 1 takes the singular, so an empty result reads "0 records".
std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Ids are kept as raw bytes, so they pass through text::printable with their length before they
// are shown or exported.
std::string shown_id(const std::string& raw) {
    return text::printable(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
}

// The division drops the milliseconds: 1999 ms is shown as second 1.
std::string local_time(std::int64_t ms) {
    return output::local_time(static_cast<std::time_t>(ms / 1000));
}

// A time of 0 means that there is none. Readable lines show it as "-", while utc_field below
// writes null for the same value.
std::string utc_or_null_text(std::int64_t ms) { return ms ? store::utc_text(ms) : "-"; }

void utc_field(fields* f, const char* key, std::int64_t ms) {
    if (ms)
        f->text(key, store::utc_text(ms));
    else
        f->null(key);
}

// A stored record as the read call gave it, for the one description of a record.
void as_read(const store::stored_record& r, data_record* rec, user_info* u, bool* has_user) {
    // Zeroing first leaves the fields not set below at 0, and ends user_id with a NUL, because the
    // copy of the id stops one byte short of the array.
    std::memset(rec, 0, sizeof *rec);
    std::memcpy(rec->user_id, r.user.data(), std::min(r.user.size(), sizeof rec->user_id - 1));
    const std::string t = local_time(r.utc_ms);
    std::memcpy(rec->recv_time, t.c_str(), t.size() + 1);
    // A payload longer than the array is cut, and data_len is set to the bytes really copied, so
    // the two agree.
    const std::size_t len = std::min(r.payload.size(), sizeof rec->data);
    std::memcpy(rec->data, r.payload.data(), len);
    rec->data_len = static_cast<std::uint16_t>(len);
    rec->type = static_cast<std::uint8_t>(r.type);
    std::memset(u, 0, sizeof *u);
    // The address stays 0 when the record has no peer or its text does not parse. has_user is
    // false then, and callers pass a null pointer instead of u.
    std::uint32_t addr = 0;
    *has_user = !r.peer_addr.empty() && text::parse_address(r.peer_addr, &addr);
    u->addr = addr;
    u->port = static_cast<std::uint16_t>(r.peer_port);
}

// "--name VALUE" pairs after the fixed words; false with the reason.
bool take_time(const args& a, std::size_t* i, std::int64_t* ms, std::string* err) {
    // On entry *i is at the option. On success it is moved onto the value, and the caller's own
    // ++i then steps to the next word; on failure it stays, and err names the option.
    if (*i + 1 >= a.size()) {
        *err = a[*i] + " needs a time";
        return false;
    }
    if (!store::parse_utc(a[*i + 1], ms)) {
        *err = "bad time for " + a[*i] + ": " + text::visible(a[*i + 1], 40) +
               " (UTC as 2026-12-25, 2026-12-25T10:00 or 2026-12-25T10:00:00.000Z)";
        return false;
    }
    // In "history ID --since T --limit 5" the option is word 2; i becomes 3 here, and the loop
    // goes on with --limit at 4.
    ++*i;
    return true;
}

// Steps over its value as take_time does. One message covers a missing value, one that does not
// parse or exceeds most, and 0, which needs its own test because parse_number is given only an
// upper limit.
bool take_number(const args& a, std::size_t* i, std::uint64_t most, std::uint64_t* n,
                 std::string* err) {
    if (*i + 1 >= a.size() || !text::parse_number(a[*i + 1], most, n) || *n == 0) {
        *err = a[*i] + " takes a number 1 to " + std::to_string(most);
        return false;
    }
    ++*i;
    return true;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""".
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The values must stay in the order of CSV_HEADER. Only the id and the text go through csv_field,
// as these are made from a record's raw bytes. The payload is written at full length here, whereas
// as_read cuts it to the size of a live record.
std::string csv_line(const store::stored_record& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(r.payload.data());
    const std::string peer =
        r.peer_addr.empty() ? "-" : r.peer_addr + ":" + std::to_string(r.peer_port);
    return std::to_string(r.seq) + "," + store::utc_text(r.utc_ms) + "," +
           csv_field(shown_id(r.user)) + "," + output::record_type_name(r.type) + "," +
           std::to_string(r.type) + "," + peer + "," + std::to_string(r.payload.size()) + "," +
           text::hex(p, r.payload.size()) + "," + csv_field(text::printable(p, r.payload.size())) +
           "," + std::to_string(r.centre_port) + "," + r.transport + "\n";
}

// Eleven names for the eleven values of csv_line; a column added to one must be added to the other
// at the same place.
const char CSV_HEADER[] = "seq,utc,user,type,type_code,peer,len,hex,text,centre_port,transport\n";

// One JSON object and a newline for each record, made by the function for live records, with seq
// and utc added from the store.
std::string jsonl_line(const store::stored_record& r) {
    data_record rec;
    user_info u;
    bool has_user;
    as_read(r, &rec, &u, &has_user);
    return output::record_object(
               rec, has_user ? &u : nullptr, nullptr,
               fields().number("seq", r.seq).text("utc", store::utc_text(r.utc_ms))) +
           "\n";
}

}  // namespace

// Shows one page of a user's records. All options are parsed before the store is read, so a wrong
// one gives an error and no record lines.
void history(const session& s, const args& a) {
    store::history_query q;
    q.user = a[1];
    q.limit = HISTORY_DEFAULT;
    std::string err;
    for (std::size_t i = 2; i < a.size(); ++i) {
        std::uint64_t n = 0;
        // In the number branches the assignment binds before the comma, so ok is the result of
        // take_number and the query field is set after it. The field is set even after a failure,
        // which does no harm since the test below returns before q is used. UINT64_MAX >> 1 is the
        // largest signed 64-bit value, so the cast for --before cannot turn negative.
        bool ok;
        if (a[i] == "--since")
            ok = take_time(a, &i, &q.since_ms, &err);
        else if (a[i] == "--until")
            ok = take_time(a, &i, &q.until_ms, &err);
        else if (a[i] == "--limit")
            ok = take_number(a, &i, HISTORY_MOST, &n, &err), q.limit = int(n);
        else if (a[i] == "--before")
            ok = take_number(a, &i, UINT64_MAX >> 1, &n, &err), q.before = std::int64_t(n);
        else
            ok = (err = "unknown option " + text::visible(a[i], 40) +
                        " (history ID [--since TIME] [--until TIME] [--limit N] [--before SEQ])",
                  false);
        if (!ok) {
            s.say(outcome::error, err, fields());
            return;
        }
    }
    s.store.db().wait_written();  // what was read just now is there too
    // A value other than 0 after the call means that older records remain, and it is what --before
    // takes for the next page. With 57 the result ends in "more before #57 (--before 57)"; with 0
    // the field is null and the hint is left out.
    std::int64_t next = 0;
    const auto page = s.store.db().history(q, &next);
    for (const store::stored_record& r : page) {
        data_record rec;
        user_info u;
        bool has_user;
        as_read(r, &rec, &u, &has_user);
        s.out.history_record(rec, has_user ? &u : nullptr, r.seq, store::utc_text(r.utc_ms));
    }
    fields f;
    f.number("count", static_cast<long long>(page.size()));
    if (next)
        f.number("next", next);
    else
        f.null("next");
    s.say(outcome::ok,
          plural(page.size(), "record", "records") + " of " + text::visible(a[1], 20) +
              ", newest first" +
              (next ? "; more before #" + std::to_string(next + 0) + " (--before " +
                          std::to_string(next) + ")"
                    : std::string()),
          f);
}

// Checks the words and starts the export, no more. The file is written on another thread, and how
// it ended is told later by an export_done or export_failed event, not by this command's result.
void export_records(const session& s, const args& a) {
    const char* usage = "usage: export --since TIME [--until TIME] --format csv|jsonl FILE";
    store::history_query q;
    std::string format, file, err;
    // The file is accepted only as the last word and only without leading dashes. In "export
    // --since T --format csv out.csv" the options use up words 1 to 4, and word 5, the last,
    // becomes the file.
    for (std::size_t i = 1; i < a.size(); ++i) {
        bool ok = true;
        if (a[i] == "--since")
            ok = take_time(a, &i, &q.since_ms, &err);
        else if (a[i] == "--until")
            ok = take_time(a, &i, &q.until_ms, &err);
        else if (a[i] == "--format" && i + 1 < a.size())
            format = a[++i];
        else if (i + 1 == a.size() && a[i].rfind("--", 0) != 0)
            file = a[i];
        else
            ok = (err = usage, false);
        if (!ok) {
            s.say(outcome::error, err, fields());
            return;
        }
    }
    // A negative since_ms counts as --since not given; it is required, unlike --until.
    if (q.since_ms < 0 || file.empty()) {
        s.say(outcome::error, usage, fields());
        return;
    }
    // Turns one record into its text. It is handed over to the export thread, so it must not refer
    // to locals of this function.
    std::function<std::string(const store::stored_record&)> line;
    if (format == "jsonl") {
        line = jsonl_line;
    } else if (format == "csv") {
        // The flag is shared through a pointer because a std::function copies its lambda: with a
        // plain bool, each copy would have its own flag and could write the header again.
        auto first = std::make_shared<bool>(true);
        line = [first](const store::stored_record& r) {
            std::string l = *first ? CSV_HEADER + csv_line(r) : csv_line(r);
            *first = false;
            return l;
        };
    } else {
        s.say(outcome::error, "--format is csv or jsonl", fields());
        return;
    }
    // Waits for the records handed over so far, so that the export includes those just received.
    s.store.db().wait_written();
    if (!s.store.start_export(file, q, line)) {
        s.say(outcome::error, "an export runs already; its export_done line comes first", fields());
        return;
    }
    // until_ms below 0 means no end was given, and the text then leaves out "until".
    s.say(outcome::ok,
          "exporting the records since " + store::utc_text(q.since_ms) +
              (q.until_ms >= 0 ? " until " + store::utc_text(q.until_ms) : std::string()) + " to " +
              text::visible(file, 200) + " as " + format +
              "; an export_done line says when it is written (the centre serves on meanwhile)",
          fields().text("file", text::visible(file, 200)).text("format", format));
}

// Lists the commands still waiting. Without an ID the name passed to the database is empty, and
// the result line then names no user.
void queue(const session& s, const args& a) {
    const std::string user = a.size() > 1 ? a[1] : "";
    const auto waiting = s.store.db().waiting(user);
    for (const store::queued& q : waiting) {
        fields f;
        f.number("n", q.n)
            .text("user", shown_id(q.user))
            .text("command", store_link::describe(q))
            .text("state", q.state)
            .text("created", store::utc_text(q.created_ms));
        // Set apart from the chain above because a command without a time limit needs null here,
        // while the readable line shows "-".
        utc_field(&f, "expires", q.expires_ms);
        s.out.line("queue_item", f,
                   "#" + std::to_string(q.n) + "  " + shown_id(q.user) + "  " +
                       store_link::describe(q) + "  created " + store::utc_text(q.created_ms) +
                       "  expires " + utc_or_null_text(q.expires_ms));
    }
    s.say(outcome::ok,
          plural(waiting.size(), "command", "commands") + " queued" +
              (user.empty() ? std::string() : " for " + text::visible(user, 20)),
          fields().number("count", static_cast<long long>(waiting.size())));
}

// The upper limit is the largest signed 64-bit value, so the cast in the call of finish keeps the
// number as it was typed.
void unqueue(const session& s, const args& a) {
    std::uint64_t n = 0;
    if (!text::parse_number(a[1], UINT64_MAX >> 1, &n)) {
        s.say(outcome::error, "unqueue takes the number of a queued command (queue lists them)",
              fields());
        return;
    }
    store::queued q;
    std::string err;
    // finish both ends the command and fills q, from which the event and the result below describe
    // what was cancelled. Nothing is announced when it fails.
    if (!s.store.db().finish(std::int64_t(n), "cancelled", &q, &err)) {
        s.say(outcome::error, "not cancelled: " + err, fields());
        return;
    }
    s.store.queue_event("cancelled", q, "cancelled from the console");
    s.say(outcome::ok, "#" + std::to_string(n) + " cancelled: " + store_link::describe(q),
          fields().number("n", q.n));
}

// The list form answers and returns first. The three changes then share the checks of words and
// id, make their change, and meet again at the single answer at the end.
void terminal(const session& s, const args& a) {
    const std::string sub = a.size() > 1 ? a[1] : "";
    const char* usage = "usage: terminal add ID [NAME...] | remove ID | rename ID NAME... | list";
    if (sub == "list" && a.size() == 2) {
        const auto all = s.store.db().terminals();
        for (const store::terminal& t : all) {
            fields f;
            f.text("user", shown_id(t.user))
                .text("name", t.name)
                .flag("allowed", t.allowed)
                .flag("online", t.online);
            utc_field(&f, "first_seen", t.first_seen_ms);
            utc_field(&f, "last_seen", t.last_seen_ms);
            f.text("peer",
                   t.peer_addr.empty() ? "-" : t.peer_addr + ":" + std::to_string(t.peer_port));
            // The widths are minimums, so a long value pushes the later columns to the right.
            // snprintf cuts the line at the buffer's end instead of running over it, and the name
            // stands last, where a cut falls first.
            char line[200];
            std::snprintf(line, sizeof line, "%-12s %-8s %-7s %-25s %-25s %s",
                          shown_id(t.user).c_str(), t.allowed ? "allowed" : "-",
                          t.online ? "online" : "-", utc_or_null_text(t.last_seen_ms).c_str(),
                          t.peer_addr.empty()
                              ? "-"
                              : (t.peer_addr + ":" + std::to_string(t.peer_port)).c_str(),
                          text::visible(t.name, 40).c_str());
            s.out.line("terminal", f, line);
        }
        s.say(outcome::ok, plural(all.size(), "terminal", "terminals") + " known",
              fields().number("count", static_cast<long long>(all.size())));
        return;
    }
    // Words 0 to 2 are the command, the action and the ID. So add needs at least 3 words, remove
    // exactly 3, and rename at least 4, as it must have a name.
    if ((sub != "add" && sub != "remove" && sub != "rename") || a.size() < 3 ||
        (sub == "remove" && a.size() != 3) || (sub == "rename" && a.size() < 4)) {
        s.say(outcome::error, usage, fields());
        return;
    }
    const std::string& id = a[2];
    // A logon is looked up by at most 11 bytes of its id, so a longer entry could never match a
    // terminal.
    if (id.size() > 11) {
        s.say(outcome::error, "a user id has at most 11 characters", fields());
        return;
    }
    // The remaining words are joined with single blanks: "Pump" and "house" become "Pump house".
    // It stays empty for remove, and for add without a name.
    std::string name;
    for (std::size_t i = 3; i < a.size(); ++i) name += (i > 3 ? " " : "") + a[i];
    // Tells how things stood before the change: for add and remove whether the terminal was
    // allowed, for rename whether it was known. It picks the wording and goes into the result as a
    // field.
    bool was = false;
    std::string err;
    const std::string shown = text::visible(id, 20);
    bool ok;
    std::string what;
    if (sub == "add") {
        ok = s.store.db().terminal_add(id, name, &was, &err);
        what = was ? shown + " was allowed already" +
                         (name.empty() ? "" : "; named " + text::visible(name, 40))
                   : shown + " is allowed: its next logon is answered";
    } else if (sub == "remove") {
        ok = s.store.db().terminal_remove(id, &was, &err);
        what = !was ? shown + " was not allowed"
                    : shown + " is no longer allowed: its next logon is refused";
        // Removing changes the registry alone and does not end a running connection, so the
        // library's table is asked whether the terminal is still online. u is read only after the
        // lookup returned 0.
        user_info u;
        if (was && get_user_info(id.c_str(), &u) == 0 && u.online == 1)
            what += "; it stays online until then (close2 " + shown + " takes it off now)";
    } else {
        ok = s.store.db().terminal_rename(id, name, &was, &err);
        what = shown + " is named " + text::visible(name, 40) +
               (was ? "" : " (a terminal not seen yet)");
    }
    // The text in what was put together before ok was looked at, and is used only if the change
    // was written.
    if (!ok)
        s.say(outcome::error, "nothing changed: the store cannot write (" + err + ")", fields());
    else
        s.say(outcome::ok, what, fields().flag("was", was));
}

// Waits for pending writes first, so that values reported just before the command are shown too.
void params(const session& s, const args& a) {
    s.store.db().wait_written();
    const auto values = s.store.db().params(a[1]);
    const std::string shown = text::visible(a[1], 20);
    // The newest time is searched for over all values, so the result does not depend on the order
    // in which the store returns them.
    std::int64_t last = 0;
    for (const store::param_value& v : values) {
        s.out.param(shown, store::utc_text(v.utc_ms), v.id, v.value);
        if (v.utc_ms > last) last = v.utc_ms;
    }
    // The values come from the store, but whether the terminal is online comes from the library's
    // table, so values can be shown for a terminal that is offline.
    user_info u;
    const bool online = get_user_info(a[1].c_str(), &u) == 0 && u.online == 1;
    if (values.empty()) {
        s.say(outcome::ok,
              "no parameter values of " + shown + " kept (readparam " + shown + " asks for them)",
              fields().number("values", 0).flag("online", online));
        return;
    }
    s.say(outcome::ok,
          plural(values.size(), "value", "values") + " that " + shown + " reported, the last at " +
              store::utc_text(last) + " (from the store; " + shown + " is " +
              (online ? "online" : "offline") + ")",
          fields()
              .number("values", static_cast<long long>(values.size()))
              .text("user", shown)
              .text("reply_time", store::utc_text(last))
              .flag("online", online));
}

// enqueue treats whatever is not send, sendhex or cmd as setparam, so a name added here needs its
// own branch there, and in words_of, which turns the stored form back into words.
bool queueable(const std::string& name) {
    return name == "send" || name == "sendhex" || name == "cmd" || name == "setparam";
}

// Leaves the words as if the flags had never been typed: "send --queue --ttl 60 ID hi" becomes
// "send ID hi" with a ttl of 60. The order is fixed, and --ttl without --queue before it is left
// in place. A ttl of 0 means no time limit.
bool take_queue_flags(args* a, bool* queue, std::int64_t* ttl, std::string* err) {
    *queue = false;
    *ttl = 0;
    if (a->size() < 2 || (*a)[1] != "--queue") return true;
    *queue = true;
    a->erase(a->begin() + 1);
    if (a->size() >= 2 && (*a)[1] == "--ttl") {
        std::uint64_t n = 0;
        // The limit is 100 years of 365 days, 3153600000 seconds. That is more than a 32-bit int
        // holds, hence the ull, and it still fits the signed cast below.
        if (a->size() < 3 || !text::parse_number((*a)[2], 100ull * 365 * 86400, &n) || n == 0) {
            *err = "--ttl takes whole seconds, 1 or more";
            return false;
        }
        *ttl = std::int64_t(n);
        // The end of the range is not included: this removes words 1 and 2, the flag and its
        // number.
        a->erase(a->begin() + 1, a->begin() + 3);
    }
    return true;
}

// Brings each command into the form the store keeps, which words_of in the store link reads back:
// bytes for send, a decimal code for cmd, and words joined by newlines for setparam.
void enqueue(const session& s, const std::string& rest, const args& a, std::int64_t ttl) {
    std::string command = a[0], data;
    if (a[0] == "send" || a[0] == "sendhex") {
        // For send these are the bytes as typed. For sendhex parse_hex replaces them, so "48 69"
        // becomes the two bytes of "Hi", and the size check below counts 2, not 5.
        text::bytes b(rest.begin(), rest.end());
        if (a[0] == "sendhex" && !text::parse_hex(rest, &b)) {
            s.say(outcome::error, "bad hex: pairs of hex digits, blanks between pairs", fields());
            return;
        }
        if (b.empty() || b.size() > 1024) {
            s.say(outcome::error, "data must be 1 to 1024 bytes, not " + std::to_string(b.size()),
                  fields());
            return;
        }
        // sendhex is stored as send, since after parsing the two differ in nothing.
        command = "send";
        data.assign(b.begin(), b.end());
    } else if (a[0] == "cmd") {
        std::uint64_t code = 0;
        if (a.size() != 3 || !text::parse_code(a[2], 255, &code)) {
            s.say(outcome::error,
                  "a command code is 0 to 255, decimal or hex after 0x (0x85), not " +
                      text::visible(a.size() > 2 ? a[2] : "", 40),
                  fields());
            return;
        }
        // Stored in decimal however it was typed: 0x85 is kept as 133.
        data = std::to_string(code);
    } else {
        // setparam: its words are checked by the commands already.
        for (std::size_t i = 2; i < a.size(); ++i) data += (i > 2 ? "\n" : "") + a[i];
    }
    store::queued q;
    std::string err;
    if (!s.store.enqueue(a[1], command, data, ttl, &q, &err)) {
        s.say(outcome::error, "not queued: the store cannot write (" + err + ")", fields());
        return;
    }
    // The store link may have delivered the command within the call above, if the terminal is
    // online. q was filled before that attempt, so the state is read again to tell "delivered"
    // from "queued".
    store::queued now;
    const bool delivered = s.store.db().find_queued(q.n, &now) && now.state == "delivered";
    s.say(outcome::ok,
          "#" + std::to_string(q.n) + " " +
              (delivered ? "delivered at once: " + text::visible(a[1], 20) + " is online"
                         : "queued for " + text::visible(a[1], 20) +
                               ": delivered right after its next logon is answered" +
                               (ttl ? ", unless " + std::to_string(ttl) + " s pass first" : "")),
          fields().number("n", q.n).text("state", delivered ? "delivered" : "queued"));
}

}  // namespace store_commands
}  // namespace dsc
