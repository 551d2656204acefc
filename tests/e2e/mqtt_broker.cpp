/*
 * Runs a private mosquitto for a test and gives the test a client that records what the broker
 * delivers. Broker's constructor writes certificates, passwords, ACL and configuration into its
 * temp folder, then starts the daemon and holds the caller until the port takes connections. Each
 * Tap runs libmosquitto's network loop on a second thread, whose callbacks fill the state that the
 * test's calls read under one mutex and wait for on one condition variable. A Tap needs a running
 * Broker, and a test should see connected() succeed before it counts on traffic.
 */
#include "mqtt_broker.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace mqtttest {

// Steady clock, so a change of the system time cannot stretch or cut a deadline. Only differences
// between two values mean anything.
double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again so that mosquitto can bind the number itself.
uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(a.sin_port);
}

bool accepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// argv must not be empty. No exit status within wait(60) counts as a failure just like a nonzero
// one.
void run(const std::vector<std::string> &argv) {
    testsupport::Process p(argv);
    auto st = p.wait(60);
    if (!st || !testsupport::exited_with(*st, 0))
        throw std::runtime_error(argv[0] + " failed: " + p.err());
}

// A CA, and a server certificate for 127.0.0.1 signed by it.
void make_certificates(const testsupport::TempDir &d) {
    auto f = [&](const char *n) { return d.file(n); };
    // Both CAs sign themselves, but only "ca" signs the server certificate below; "other-ca" stays
    // unrelated so that a test can see verification fail.
    for (const char *ca : {"ca", "other-ca"})
        run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", std::string("/CN=test ") + ca, "-keyout",
             f((std::string(ca) + ".key").c_str()), "-out", f((std::string(ca) + ".crt").c_str())});
    run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
         "-keyout", f("server.key"), "-out", f("server.csr")});
    testsupport::write_file(f("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
    run({"/usr/bin/openssl", "x509", "-req", "-in", f("server.csr"), "-CA", f("ca.crt"), "-CAkey",
         f("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", f("ext.cnf"), "-out",
         f("server.crt")});
}

}  // namespace

Broker::Broker(bool tls) : tls_(tls) {
    if (tls) make_certificates(dir_);
    std::string users = dir_.file("passwd");
    bool first = true;
    for (const char *u : {"board", "operator", "viewer"}) {
        std::vector<std::string> argv{"/usr/bin/mosquitto_passwd", "-b"};
        // -c creates the file anew, so passing it again would drop the users added before.
        if (first) argv.push_back("-c");
        first = false;
        argv.insert(argv.end(), {users, u, std::string(u) + "-pw"});
        run(argv);
    }
    testsupport::write_file(dir_.file("acl"), ACL);
    for (const char *u : {"board", "operator", "viewer"}) {
        testsupport::write_file(password_file(u), std::string(u) + "-pw\n");
        chmod(password_file(u).c_str(), 0600);
    }
    // Chosen once and written into the configuration: after stop() and start() the broker is back
    // on the same port and url() still holds.
    port_ = free_port();
    std::string conf =
        "per_listener_settings false\n"
        "allow_anonymous false\n"
        "persistence false\n"
        "password_file " +
        users + "\n" + "acl_file " + dir_.file("acl") + "\n" + "log_dest file " +
        dir_.file("broker.log") + "\n" +
        "log_type all\n"
        "listener " +
        std::to_string(port_) + " 127.0.0.1\n";
    // These lines must follow "listener", as they apply to the listener opened last.
    if (tls)
        conf += "cafile " + dir_.file("ca.crt") + "\ncertfile " + dir_.file("server.crt") +
                "\nkeyfile " + dir_.file("server.key") + "\n";
    // Run as root, mosquitto would become the user "mosquitto", who cannot read this folder.
    if (const struct passwd *pw = getpwuid(getuid()))
        conf += std::string("user ") + pw->pw_name + "\n";
    testsupport::write_file(dir_.file("mosquitto.conf"), conf);
    start();
}

Broker::~Broker() {
    stop();
}

std::string Broker::url() const {
    return std::string(tls_ ? "mqtts" : "mqtt") + "://board@127.0.0.1:" + std::to_string(port_);
}

std::string Broker::password_file(const std::string &user) const {
    return dir_.file(user + ".pw");
}

// Probes every 20 ms for up to 20 s. The check after the loop decides, so a broker that comes up
// just at the deadline still counts.
void Broker::start() {
    proc_ = std::make_unique<testsupport::Process>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_.file("mosquitto.conf")});
    double end = now_s() + 20;
    while (now_s() < end && !accepts(port_))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!accepts(port_))
        throw std::runtime_error("mosquitto did not start: " + proc_->err() + log());
}

// Harmless when nothing runs, so the destructor may follow an explicit stop(). Afterwards pid()
// gives -1.
void Broker::stop() {
    if (!proc_) return;
    proc_->signal(SIGTERM);
    proc_->wait(10);
    proc_.reset();
}

// Callbacks and TLS are set before connecting, so no event is missed. The broker's answer arrives
// later on the loop thread, hence connected().
Tap::Tap(const Broker &b, const std::string &user, const std::string &id,
         const std::string &ca_file) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(id.c_str(), true, this);
    mosquitto_username_pw_set(mosq_, user.c_str(), (user + "-pw").c_str());
    if (!ca_file.empty())
        mosquitto_tls_set(mosq_, ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_message_callback_set(mosq_, on_message);
    mosquitto_connect(mosq_, "127.0.0.1", b.port(), 10);
    mosquitto_loop_start(mosq_);
}

// The loop thread uses both mosq_ and this object, so it must end before either goes away.
Tap::~Tap() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

// A refused login has a nonzero rc and leaves connected_ false, so connected() then runs to its
// timeout.
void Tap::on_connect(mosquitto *, void *self, int rc) {
    auto *t = static_cast<Tap *>(self);
    std::lock_guard<std::mutex> l(t->mu_);
    t->connected_ = rc == 0;
    t->cv_.notify_all();
}

void Tap::on_message(mosquitto *, void *self, const mosquitto_message *m) {
    auto *t = static_cast<Tap *>(self);
    std::lock_guard<std::mutex> l(t->mu_);
    // Copied because libmosquitto frees the message after the callback. The length is taken from
    // payloadlen, so NUL bytes survive and an empty payload becomes an empty string.
    t->got_.push_back(Message{m->topic,
                              m->payloadlen > 0 ? std::string(static_cast<const char *>(m->payload),
                                                              static_cast<size_t>(m->payloadlen))
                                                : std::string(),
                              m->retain, now_s()});
    t->cv_.notify_all();
}

bool Tap::connected(double timeout_s) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::duration<double>(timeout_s), [this] { return connected_; });
}

void Tap::subscribe(const std::string &pattern) {
    mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 1);
}

// True means libmosquitto accepted the message, not that the broker's ACL let it through.
bool Tap::publish(const std::string &topic, const std::string &payload, int qos, bool retain) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain) == MOSQ_ERR_SUCCESS;
}

// Looks at messages already collected first, then at new ones; nothing is removed, so a repeated
// call can return the same message. pred runs with mu_ held and must not call this Tap's methods.
// Empty on timeout.
std::optional<Message> Tap::wait(const std::string &topic,
                                 const std::function<bool(const Message &)> &pred,
                                 double timeout_s) {
    std::unique_lock<std::mutex> l(mu_);
    std::optional<Message> found;
    size_t looked = 0;
    cv_.wait_for(l, std::chrono::duration<double>(timeout_s), [&] {
        for (; looked < got_.size(); ++looked)
            if (got_[looked].topic == topic && pred(got_[looked])) {
                found = got_[looked];
                return true;
            }
        return false;
    });
    return found;
}

// Compares the whole topic, so wildcards don't match here.
std::vector<Message> Tap::messages(const std::string &topic) {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Message> out;
    for (const Message &m : got_)
        if (m.topic == topic) out.push_back(m);
    return out;
}

// Call it before triggering something, so that wait() cannot match an older message. Subscriptions
// stay.
void Tap::clear() {
    std::lock_guard<std::mutex> l(mu_);
    got_.clear();
}

}  // namespace mqtttest
