/*
 * Turns events into lines, readable or JSON, and passes them to a buffer for standard output and
 * to the log file. Most events run through service_line, which formats the line first and then
 * holds lock_ while emit hands it to both. The helpers keep_out, emit, to_log and flush_locked
 * expect lock_ to be held already. The mutex is not recursive, so code that holds it must not call
 * flush, problem or service_line. flush_locked empties the buffer and is also where failed writes
 * are noticed and reported.
 */
#include "output.h"

#include "start_report.h"
#include "tools/common/socket_errors.h"
#include "tools/common/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace output {
namespace {

// The library's text once, with the meaning of an error number beside it.
void add_error(fields* f, std::string* readable, const std::string& t) {
    // Zero means that no error number was found: the text then goes out alone, without code and
    // meaning, and readable stays as it was.
    int code = socket_errors::code_in(t);
    f->text("text", t);
    if (code != 0) {
        f->number("code", code).text("meaning", socket_errors::meaning(code));
        *readable += " (" + socket_errors::meaning(code) + ")";
    }
}

// Every line goes out through the one filter of text from outside: a
// terminal's id in a library text, a broker client's key in an error, a
// decoded answer cannot put a control character or a line break of its own
// on the console or in the log. (JSON lines have theirs escaped
// already; a record line is made of filtered parts: append_record.)
std::string shown(const std::string& line) { return text::visible(line, std::string::npos); }

// Kept lines past this much are written at once, not at the turn's end.
constexpr std::size_t FLUSH_AT = 64 * 1024;

}  // namespace

void printer::keep_out(const std::string& line) {
    kept_ += line;
    kept_ += '\n';
    // Bounds the buffer within a long turn; flush_locked empties it even when the write fails.
    if (kept_.size() >= FLUSH_AT) flush_locked();
}

// When to_log rotates the file, the rotation's line comes after this one on standard output but
// before it in the new log.
void printer::emit(const std::string& line) {
    keep_out(line);
    to_log(line);
}

void printer::flush() {
    std::lock_guard<std::mutex> hold(lock_);
    flush_locked();
}

void printer::flush_locked() {
    std::string err;
    if (!log_.flush(&err)) {
        // Said on standard output; the line that says the log works again
        // goes into it too.
        const std::string said = problem_line(err);
        // Appended directly, since keep_out could call flush_locked again from in here.
        kept_ += said;
        kept_ += '\n';
        // A false return also carries the news of a recovery; failing() tells the two apart, and
        // only the recovery line is written to the log.
        if (!log_.failing()) log_.write(said);
    }
    if (kept_.empty()) return;
    const std::size_t written = write_all(stdout, kept_);
    if (written < kept_.size()) {
        // Saved first, because the calls that follow may change errno.
        const int error = errno;
        std::clearerr(stdout);
        // Only the first failure in a row is reported; later ones just add to the count until a
        // write succeeds.
        if (out_lost_ == 0)
            std::fprintf(stderr,
                         "quarn-dsc: cannot write standard output: %s; its lines are lost "
                         "until a write succeeds\n",
                         std::strerror(error));
        out_lost_ += count_lines(kept_, written);
    } else if (out_lost_ > 0) {
        std::fprintf(stderr, "quarn-dsc: standard output is written again; %llu lines were lost\n",
                     static_cast<unsigned long long>(out_lost_));
        out_lost_ = 0;
    }
    // Cleared after a failure too, so an output that stays broken costs lines and not ever more
    // memory.
    kept_.clear();
}

bool printer::open_log(const std::string& path, const log_bound& bound, std::string* err) {
    std::lock_guard<std::mutex> hold(lock_);
    return log_.open(path, bound, err);
}

void printer::reopen_log() {
    std::string err;
    bool reopened;
    {
        // The lock ends with this block because problem and service_line below take it themselves.
        std::lock_guard<std::mutex> hold(lock_);
        if (!log_.is_open()) return;
        reopened = log_.reopen(&err);
    }
    if (!reopened)
        problem(err);
    else
        service_line("log_reopened", fields().text("file", log_.path()),
                     "log reopened: " + log_.path());
}

// The JSON form uses only name, time and fields, the readable form only time and readable, so a
// caller that knows the form may leave the other part empty.
std::string printer::line_of(const char* name, const fields& f, const std::string& readable,
                             const std::string& time) const {
    return shown(json_ ? json_object(name, time, "", f) : time + "  " + readable);
}

void printer::service_line(const char* name, const fields& f, const std::string& readable,
                           const std::string& time) {
    const std::string line = line_of(name, f, readable, time);
    std::lock_guard<std::mutex> hold(lock_);
    emit(line);
}

void printer::to_log(const std::string& line) {
    // Asked before the write, with the size of the coming line. Whether the rotation works or
    // fails, its line goes to both outputs and the waiting line is still written after it.
    if (log_.full(line.size())) {
        // The rotation's own line opens the new file (and shows on
        // standard output), so a reader of either knows where the rest is.
        std::string err, said;
        if (log_.rotate(&err))
            said = line_of("log_rotated",
                           fields().text("file", log_.path()).text("previous", log_.old_name(1)),
                           "log rotated: the lines before are in " + log_.old_name(1));
        else
            said = problem_line(err);
        keep_out(said);
        // Written directly: going through to_log would ask for a rotation again.
        log_.write(said);
    }
    log_.write(line);
}

// Shares the buffer with the event lines, so answers and events keep their order on standard
// output.
void printer::answer_line(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    keep_out(shown(line));
}

// The report is sent whole as text and also parsed for host and addresses. For UDP in message mode
// with an idle timeout of 60, store a.db and the registry on, the readable line ends in [UDP,
// message mode, idle timeout 60 s, store a.db, registry].
void printer::started(const dsc::options& opts, const char* report) {
    const std::string t = library_line(report);
    const dsc::start_report r = dsc::parse_start_report(t);
    fields f;
    f.text("version", QUARN_VERSION)
        .text("protocol", opts.tcp ? "tcp" : "udp")
        .text("mode", dsc::mode_name(opts.mode))
        .number("port", opts.port)
        .text("host", r.host);
    f.texts("addresses", r.addresses);
    // An empty bind, like an empty store below, becomes null, so the key is present in every
    // started line.
    if (opts.bind.empty())
        f.null("bind");
    else
        f.text("bind", opts.bind);
    f.texts("hidden", opts.hidden).number("idle_timeout", opts.idle_timeout).flag("ack", opts.ack);
    if (opts.store.file.empty())
        f.null("store");
    else
        f.text("store", text::visible(opts.store.file, 200));
    f.flag("registry", opts.store.registry).text("text", t);
    std::string how =
        std::string(opts.tcp ? "TCP" : "UDP") + ", " + dsc::mode_name(opts.mode) + " mode";
    if (opts.idle_timeout > 0) how += ", idle timeout " + std::to_string(opts.idle_timeout) + " s";
    if (!opts.store.file.empty())
        how += ", store " + text::visible(opts.store.file, 200) +
               (opts.store.registry ? ", registry" : "");
    service_line("started", f, "started: " + t + "  [" + how + "]");
}

void printer::start_failed(const dsc::options& opts, const char* text) {
    const std::string t = library_line(text);
    fields f;
    f.text("protocol", opts.tcp ? "tcp" : "udp").number("port", opts.port);
    std::string readable = t;
    add_error(&f, &readable, t);
    // The readable form goes to standard error, where a service manager
    // shows why the program ended.
    std::string line = "quarn-dsc: the service did not start on " +
                       std::string(opts.tcp ? "TCP" : "UDP") + " port " +
                       std::to_string(opts.port) + ": " + readable;
    {
        std::lock_guard<std::mutex> hold(lock_);
        write_line(stderr, shown(line));
    }
    // In JSON the event goes to standard output and the log. In the readable form only the log
    // gets it, as standard error has already shown it.
    if (json_) {
        service_line("start_failed", f, "");
    } else {
        std::lock_guard<std::mutex> hold(lock_);
        to_log(shown(now() + "  start_failed: " + readable));
    }
}

void printer::store_refused(const std::string& file, const std::string& why) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        write_line(stderr,
                   "quarn-dsc: the store was refused, so the service did not start: " + why);
    }
    if (json_) {
        service_line("store_refused",
                     fields().text("file", text::visible(file, 200)).text("text", why), "");
    } else {
        std::lock_guard<std::mutex> hold(lock_);
        log_.write(now() + "  store refused: " + why);
    }
}

void printer::stopped(const std::string& reason, const char* text) {
    const std::string t = library_line(text);
    service_line("stopped", fields().text("reason", reason).text("text", t),
                 "stopped: " + t + "  [" + reason + "]");
}

void printer::read_error(const char* text) {
    const std::string t = library_line(text);
    fields f;
    std::string readable = t;
    add_error(&f, &readable, t);
    service_line("read_error", f, "read failed: " + readable);
}

void printer::record(const data_record& rec, const user_info* user, const param_values* params) {
    // Taken before the line is built, unlike in service_line, because line_ is shared between
    // callers.
    std::lock_guard<std::mutex> hold(lock_);
    line_.clear();
    append_record(&line_, rec, user, params, json_);
    emit(line_);
}

void printer::logon_refused(const data_record& rec) {
    const record_event e = refusal(rec);
    // Carries the record's own time from refusal, not the moment of printing.
    service_line("refused", e.f, e.readable, e.time);
}

void printer::service_event(const char* name, const fields& f, const std::string& readable,
                            const std::string& time) {
    service_line(name, f, readable, time);
}

void printer::console_closed(bool stopping) {
    const std::string what =
        stopping ? "end of input: stopping (--exit-on-eof)"
                 : "end of input: the console is closed; the service runs on until SIGINT or "
                   "SIGTERM";
    service_line("console_closed", fields().flag("stopping", stopping).text("text", what), what);
}

// Takes no lock, so flush_locked and to_log can use it where calling problem would deadlock.
std::string printer::problem_line(const std::string& what) const {
    return line_of("problem", fields().text("text", what), "problem: " + what);
}

void printer::problem(const std::string& what) {
    const std::string line = problem_line(what);
    std::lock_guard<std::mutex> hold(lock_);
    emit(line);
}

}  // namespace output
