// matd: the service that runs a board's mats. The shell: options, the token, the event loop with
// its signals, and the pieces wired together.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "api.h"
#include "fitting_api.h"
#include "fitting_store.h"
#include "http_server.h"
#include "json_view.h"
#include "log.h"
#include "logo.h"
#include "notify.h"
#ifdef MATD_MQTT
#include "fleet.h"
#include "mqtt_publisher.h"
#include "mqtt_setup.h"
#endif
#include "options.h"
#include "recorder.h"
#include "recording_analysis.h"
#include "recording_index.h"
#include "rider_data.h"
#include "supervisor.h"
#include "tls.h"
#include "token.h"

namespace asio = boost::asio;
using namespace matd;

namespace {

constexpr const char *VERSION = MATD_VERSION;  // the project's version, from CMake

// The folder of the running program, where its helper programs are looked for by default:
// /usr/bin/matd gives /usr/bin. readlink adds no terminating zero, so the string is built from the
// returned length.
std::string own_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The token, from a file nobody but matd's user may read.
bool read_token(const std::string &path, std::string &token, std::string &error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return error = "cannot read the token file " + path + ": " + strerror(errno), false;
    // One permission bit for group or others is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return error =
                   "the token file " + path + " must be readable by matd's user only (chmod 600)",
               false;
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // False when the open failed. An empty file sets the fail bit of ss, not of in, and so goes on
    // to the length check.
    if (!in) return error = "cannot read the token file " + path, false;
    token = token_from_file_text(ss.str());
    if (token.size() < 16)
        return error = "the token in " + path + " is too short (at least 16 characters)", false;
    return true;
}

// The status line the service manager shows: the mats and how many of them stream.
std::string board_status(const Board &board) {
    size_t streaming = 0;
    for (const auto &[name, m] : board.mats())
        if (m->phase() == Phase::STREAMING) ++streaming;
    return std::to_string(board.mats().size()) + " mats known, " + std::to_string(streaming) +
           " streaming";
}

// Several children may end behind a single SIGCHLD, so this collects until none is left. WNOHANG
// keeps it from blocking the loop while others still run.
void reap_all(Supervisor &sup) {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        sup.reaped(pid, status);
}

}  // namespace

// Checks the options and files first, then builds the pieces from the board upwards, then runs the
// loop until a signal ends it. The pieces live in this function and borrow one another by
// reference or pointer, so the order of declaration is also the order of lifetimes: a new piece
// belongs after those it uses. Returns 2 for options that do not parse or a listen address that is
// no IP address, 1 for other failures of the start, and 0 after a normal end.
int main(int argc, char **argv) {
    Options opt;
    std::string error;
    if (!parse_options(argc, argv, opt, error)) {
        fprintf(stderr, "matd: %s\n", error.c_str());
        return 2;
    }
    if (opt.help) return fputs(MATD_HELP, stdout), 0;
    if (opt.version) return printf("matd %s\n", VERSION), 0;
    // Ends before the log, the tokens or a socket are touched, so a backup needs only the state
    // folder and its target.
    if (!opt.backup.empty()) {
        if (!backup_database(opt.state_dir + "/matd.db", opt.backup, error)) {
            fprintf(stderr, "matd: %s\n", error.c_str());
            return 1;
        }
        printf("matd: the fitting records are copied into %s\n", opt.backup.c_str());
        return 0;
    }
    // Writing to a pipe or socket whose other end has closed now fails with EPIPE instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);
    // From here on the messages printed to stderr below land in the log file too, since the
    // descriptor itself has moved.
    if (!opt.log_file.empty() && !log_to_file(opt.log_file, error)) {
        fprintf(stderr, "matd: %s\n", error.c_str());
        return 1;
    }
    // The web view's folder is checked now: a mistyped one would otherwise show only as 404s.
    if (!opt.web_dir.empty()) {
        struct stat st {};
        const bool found = stat(opt.web_dir.c_str(), &st) == 0;
        if (!found || !S_ISDIR(st.st_mode)) {
            fprintf(stderr, "matd: --web-dir %s: %s\n", opt.web_dir.c_str(),
                    found ? "not a folder" : strerror(errno));
            return 1;
        }
    }

    boost::system::error_code ec;
    auto addr = asio::ip::make_address(opt.host, ec);
    if (ec) {
        fprintf(stderr, "matd: --listen: %s is no IP address\n", opt.host.c_str());
        return 2;
    }
    std::string token, viewer_token;
    if ((!opt.token_file.empty() && !read_token(opt.token_file, token, error)) ||
        (!opt.viewer_token_file.empty() &&
         !read_token(opt.viewer_token_file, viewer_token, error))) {
        fprintf(stderr, "matd: %s\n", error.c_str());
        return 1;
    }
    if (!viewer_token.empty() && token.empty()) {
        fprintf(stderr, "matd: --viewer-token-file needs --token-file (the control token)\n");
        return 1;
    }
    // With equal tokens a request could not show which of the two rights it carries.
    if (!viewer_token.empty() && viewer_token == token) {
        fprintf(stderr, "matd: the viewer token and the control token must differ\n");
        return 1;
    }
    if (!addr.is_loopback() && token.empty()) {
        fprintf(stderr, "matd: listening on %s (beyond loopback) needs --token-file\n",
                opt.host.c_str());
        return 1;
    }
    // Beyond loopback HTTPS unless refused outright; on loopback when a certificate is given.
    bool tls = !opt.tls_cert.empty() || (!addr.is_loopback() && !opt.insecure_http);
    // Declared out here because the server gets a pointer to it further down; it has to outlive
    // the server even though it is filled only when tls is set.
    asio::ssl::context tls_ctx(asio::ssl::context::tls_server);
    std::string fingerprint;
    if (tls) {
        TlsFiles files{opt.tls_cert, opt.tls_key};
        // Without a given certificate matd uses one of its own from the state folder; files then
        // names it, for the context and the fingerprint below.
        if (files.cert.empty() && !own_certificate(opt.state_dir, opt.host, files, error)) {
            fprintf(stderr, "matd: %s\n", error.c_str());
            return 1;
        }
        if (!tls_context(tls_ctx, files, error)) {
            fprintf(stderr, "matd: %s\n", error.c_str());
            return 1;
        }
        fingerprint = certificate_fingerprint(files.cert);
        log_line("TLS certificate %s%s, SHA-256 fingerprint %s", files.cert.c_str(),
                 files.made ? " (made now, self-signed)" : "", fingerprint.c_str());
    } else if (!addr.is_loopback()) {
        log_line(
            "warning: plain HTTP beyond loopback (--insecure-http): the tokens and the "
            "riders' records travel in clear");
    }
    std::string dir = own_dir();
    Supervisor::Config sc;
    sc.padstream = opt.padstream.empty() ? dir + "/padstream" : opt.padstream;
    sc.portscout = opt.portscout.empty() ? dir + "/portscout" : opt.portscout;
    const bool fleet_mode = !opt.fleet_url.empty();
    for (const std::string *p : {&sc.padstream, &sc.portscout}) {
        if (fleet_mode) break;  // a fleet view runs no mats
        // Found out now, at the start, instead of at the first attempt to run a mat.
        if (access(p->c_str(), X_OK) != 0) {
            fprintf(stderr, "matd: cannot run %s: %s\n", p->c_str(), strerror(errno));
            return 1;
        }
    }

    matimage::Calibration cal;
    if (!opt.calibration.empty()) {
        FILE *f = fopen(opt.calibration.c_str(), "r");
        // When fopen fails, the read is skipped, so errno is still fopen's and error is unset; the
        // message picks between the two by f.
        if (!f || !cal.read(f, error)) {
            fprintf(stderr, "matd: calibration %s: %s\n", opt.calibration.c_str(),
                    f ? error.c_str() : strerror(errno));
            if (f) fclose(f);
            return 1;
        }
        fclose(f);
    }
    // The hint 1 says that one thread runs the loop. Handlers therefore never overlap, and the
    // lambdas below share main's variables without locks; work from another thread has to come in
    // through asio::post.
    asio::io_context io(1);
    Board board(static_cast<uint16_t>(opt.threshold), cal.valid() ? &cal : nullptr,
                fleet_mode ? 512 : Board::MAX_MATS);
    // Null without a calibration: the thresholds and the image text are then in raw sensor values,
    // otherwise in kPa.
    const matimage::Calibration *shown = board.calibration();
    // Each image's regions once, in the image text every client shares.
    const ImageRegions regions{
        matimage::contact_threshold(shown, static_cast<uint16_t>(opt.threshold)),
        opt.area_above >= 0 ? opt.area_above : matimage::default_area_threshold(shown)};
    // The regions are captured by value and the calibration as a pointer, so the calibration must
    // stay in place as long as images are made.
    board.set_image_text([shown, regions](const std::string &mat, const Image &img) {
        return image_json(mat, img, shown, &regions);
    });
    // The changes of one turn of the loop are announced together, after it.
    board.set_wake([&] { asio::post(io, [&] { board.flush(); }); });
    Supervisor sup(io, sc, board);
    TareStore tares(opt.state_dir, board);
    sup.set_tare_store(&tares);
    // Without its database matd still runs the mats; the fitting routes say why they are off.
    FittingStore fitting_store;
    // Kept beyond the log line: the fitting API gets it further down to explain why its routes are
    // off.
    std::string fitting_why;
    bool fittings_open = fitting_store.open(opt.state_dir + "/matd.db", fitting_why);
    if (!fittings_open) log_line("the fitting records are off: %s", fitting_why.c_str());
    // Before the recorder: it tells the index of the recordings it ends as it goes.
    RecordingIndex recording_index(fitting_store, opt.record_dir);
    std::unique_ptr<Recorder> rec;
    if (!opt.record_dir.empty()) {
        rec = std::make_unique<Recorder>(opt, board);
        if (!rec->ok(error)) {
            fprintf(stderr, "matd: %s\n", error.c_str());
            return 1;
        }
        // Set before the scan starts. The index is built on the fitting store, so it hears of
        // recordings only when that store is open.
        if (fittings_open) rec->set_listener(&recording_index);
        // What the scan hands back is posted to the loop, so it runs on the loop's thread and not
        // before io.run().
        rec->scan_in_background([&io](std::function<void()> fn) { asio::post(io, std::move(fn)); });
    }
    StreamHub hub(io, board);
    ApiConfig ac;
    ac.token = token;
    ac.viewer_token = viewer_token;
    ac.web_dir = opt.web_dir;
    ac.record_mode = opt.record_mode;
    ac.version = VERSION;
    ac.remote_mats = fleet_mode;
    ac.tls = tls;
    ac.tls_fingerprint = fingerprint;
    std::string logo_png;
    // A logo that was asked for but cannot be used ends the start; matd does not go on without it.
    if (!opt.logo.empty() && !read_logo(opt.logo, logo_png, error)) {
        fprintf(stderr, "matd: %s\n", error.c_str());
        return 1;
    }
#ifdef MATD_MQTT
    // A fleet view: its mats are the boards' on the broker, its commands go there.
    std::unique_ptr<MqttClient> mqtt;
    std::unique_ptr<Fleet> fleet;
    std::string board_name;
    if (fleet_mode || !opt.mqtt_url.empty()) {
        MqttConfig mc;
        if (!mqtt_config(opt, VERSION, mc, board_name, error)) {
            fprintf(stderr, "matd: %s\n", error.c_str());
            return 1;
        }
        // Only set up here. start() is called further down, once the fleet view and the publisher
        // have been built on this client.
        mqtt = std::make_unique<MqttClient>(io, std::move(mc));
        if (!mqtt->setup(error)) {
            fprintf(stderr, "matd: %s\n", error.c_str());
            return 1;
        }
    }
    if (fleet_mode) fleet = std::make_unique<Fleet>(board, *mqtt, opt.mqtt_commands);
    // The one place that decides where commands go: to the boards through the broker in a fleet
    // view, otherwise to the local supervisor. The API sees only the interface.
    MatControl &control = fleet ? static_cast<MatControl &>(*fleet) : sup;
#else
    if (fleet_mode || !opt.mqtt_url.empty()) {
        fprintf(stderr, "matd: this matd is built without the broker link (--mqtt, --fleet)\n");
        return 1;
    }
    MatControl &control = sup;
#endif
    Api api(board, control, rec.get(), ac);
    api.set_business(opt.business_name, std::move(logo_png));
    // A null store stands for "off", with fitting_why as the reason; the rider data below gets
    // null in the same case.
    FittingApi fitting_api(fittings_open ? &fitting_store : nullptr, rec.get(), fitting_why);
    fitting_api.set_export_dir(opt.state_dir);
    api.set_fittings(&fitting_api);
    RiderData rider_data(fittings_open ? &fitting_store : nullptr, rec.get());
    api.set_rider_data(&rider_data);
    // The broker: after the recorder, so a recording it stops is in the same state published.
#ifdef MATD_MQTT
    std::unique_ptr<MqttPublisher> publisher;
    if (!opt.mqtt_url.empty()) {
        PublisherConfig pc{board_name, opt.mqtt_metrics_rate, opt.mqtt_images, opt.mqtt_commands,
                           VERSION};
        // The publisher gets the API only when commands over the broker are switched on; null
        // leaves it no way to carry one out.
        publisher = std::make_unique<MqttPublisher>(io, board, *mqtt, pc, rec.get(),
                                                    opt.mqtt_commands ? &api : nullptr, token);
        api.set_broker_link(
            [&mqtt, board_name] { return link_json(mqtt->link_state(), board_name); });
        log_line("board %s on broker %s", board_name.c_str(), opt.mqtt_url.c_str());
    }
    if (fleet) {
        api.set_boards([&fleet] { return fleet->boards_json(mono_us()); });
        api.set_broker_link([&mqtt] { return link_json(mqtt->link_state(), ""); });
        log_line("fleet view of broker %s", opt.fleet_url.c_str());
    }
    if (mqtt) mqtt->start();
#endif
    // Built in either case, but handed to the API only when the database is open.
    StoreRideFacts ride_facts(fitting_store);
    if (fittings_open) api.set_ride_facts(&ride_facts);
    std::unique_ptr<HttpServer> server;
    // The constructor throws when the address cannot be bound, for instance because the port is
    // taken. It comes after the API is wired up, so no request can meet a half-built one.
    try {
        server = std::make_unique<HttpServer>(io, asio::ip::tcp::endpoint(addr, opt.port), api, hub,
                                              tls ? &tls_ctx : nullptr);
    } catch (const boost::system::system_error &e) {
        fprintf(stderr, "matd: cannot listen on %s: %s\n", opt.listen.c_str(), e.what());
        return 1;
    }
    // Asked of the server and not taken from the options: with port 0 the system picks the port,
    // and the log then shows the real one.
    auto ep = server->local_endpoint();
    log_line("listening on %s port %u%s%s", ep.address().to_string().c_str(), ep.port(),
             tls ? " (HTTPS)" : "", token.empty() ? "" : " (token required)");

    // Registered before sup.start(), so the end of even the first child is noticed.
    asio::signal_set children(io, SIGCHLD);
    // An async_wait delivers once, so the handler arms the next one itself. It calls on_child by
    // reference, which is why the function is a variable of main and not a temporary. An error,
    // such as a cancelled wait, ends the chain.
    std::function<void()> on_child = [&] {
        children.async_wait([&](const boost::system::error_code &e, int) {
            if (e) return;
            reap_all(sup);
            on_child();
        });
    };
    on_child();
    // SIGHUP: the log's file opened again (after a rotation); matd and its children go on.
    asio::signal_set hangups(io, SIGHUP);
    std::function<void()> on_hangup = [&] {
        hangups.async_wait([&](const boost::system::error_code &e, int) {
            if (e) return;
            std::string why;
            if (!log_reopen(why)) log_at(LogPriority::ERR, "SIGHUP: %s", why.c_str());
            log_line("SIGHUP: the log reopened; going on");
            on_hangup();
        });
    };
    on_hangup();

    // The service manager hears when matd is ready (it listens, portscout runs), how many mats
    // it has, and, from this loop, that the loop still turns (its watchdog).
    const uint64_t watchdog_us = watchdog_interval_us();
    // A third of the watchdog's interval, at most 1 s, so that one late beat does not miss the
    // deadline: an interval of 1.5 s gives 0.5 s, one of 30 s is capped at 1 s. Without a watchdog
    // the beat is 1 s and serves the status alone.
    const auto tick = std::chrono::microseconds(
        watchdog_us ? std::min<uint64_t>(watchdog_us / 3, 1000000) : 1000000);
    asio::steady_timer heartbeat(io);
    bool ready = false, ending = false;
    std::string status_sent;
    // Readiness is told once, and a status only when its text has changed; the watchdog is fed on
    // each call. A fleet view starts no portscout, so it does not wait for one.
    auto tell_manager = [&] {
        std::string st = board_status(board);
        if (!ready && (fleet_mode || sup.portscout_running())) {
            ready = true;
            notify_ready(st);
            status_sent = st;
        } else if (ready && st != status_sent) {
            notify_status(st);
            status_sent = st;
        }
        if (watchdog_us) notify_watchdog();
    };
    std::function<void()> beat = [&] {
        heartbeat.expires_after(tick);
        heartbeat.async_wait([&](const boost::system::error_code &e) {
            if (e) return;
            // While matd ends, the status is left as it is, but the watchdog is still fed:
            // stopping the children takes seconds, and the manager must not take that for a hang.
            if (!ending)
                tell_manager();
            else if (watchdog_us)
                notify_watchdog();
            beat();
        });
    };

    asio::signal_set ends(io, SIGTERM, SIGINT);
    asio::steady_timer last_resort(io);
    // Waited for once and not armed again: a second SIGTERM or SIGINT is caught by the set and
    // changes nothing. The order matters: first clients are cut off, then the broker link, then
    // the recordings are closed, and the children are stopped last.
    ends.async_wait([&](const boost::system::error_code &e, int sig) {
        if (e) return;
        log_line("%s: ending", strsignal(sig));
        ending = true;
        notify_stopping();
        server->stop();
        hub.close_all();
#ifdef MATD_MQTT
        // The publisher stops first, so that the offline message handed to the client is the last
        // word about this board.
        if (publisher) {
            publisher->stop();
            mqtt->stop({publisher->offline_message()});
        }
        if (fleet) mqtt->stop();
#endif
        if (rec) rec->close_all();
        // No children to wait for, so the loop can stop at once.
        if (fleet_mode) return io.stop();
        // Returns before the children are gone. The loop has to keep turning, because their ends
        // arrive through SIGCHLD and the callback then stops it.
        sup.shutdown([&] {
            log_line("all children ended");
            io.stop();
        });
        // The children's stop plans end within 4 s; this is for one SIGKILL did not end.
        last_resort.expires_after(std::chrono::seconds(15));
        last_resort.async_wait([&](const boost::system::error_code &t) {
            if (!t) io.stop();
        });
    });
    // Started only now, with the signal handlers armed and the recorder and publisher in place.
    if (!fleet_mode) sup.start();
    // Called once directly because beat() waits a full tick first; a fleet view reports ready
    // right here.
    tell_manager();
    beat();
    // Blocks until io.stop(): the signal waits and the heartbeat renew themselves, so the loop
    // does not run out of work.
    io.run();
    // Collects children that ended after the last SIGCHLD handler ran, so that they are not
    // counted as running below.
    reap_all(sup);
    // Whatever still runs (a child SIGKILL has not ended yet) does not outlive matd.
    if (int n = sup.kill_all(); n > 0)
        log_at(LogPriority::WARNING, "%d children still there at the end: SIGKILL", n);
    return 0;
}
