// Helpers of matd's broker tests: Debian's mosquitto on a free loopback port with its own
// configuration, users and ACL in a temp folder (optionally a TLS listener with a CA the test
// makes), and a client that watches topics and publishes (libmosquitto on its own thread).
#ifndef MQTT_BROKER_H
#define MQTT_BROKER_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

struct mosquitto;
struct mosquitto_message;

namespace mqtttest {

// The users every test broker knows (password = name + "-pw"): "board" may publish the boards'
// topics, "operator" may also publish commands, "viewer" may only read.
constexpr const char *ACL =
    "user board\n"
    "topic readwrite mattools/v1/#\n"
    "\n"
    "user operator\n"
    "topic read mattools/v1/#\n"
    "topic write mattools/v1/+/command\n"
    "\n"
    "user viewer\n"
    "topic read mattools/v1/#\n";

class Broker {
  public:
    // tls: the listener takes TLS with a server certificate from a CA made here (ca_file()).
    explicit Broker(bool tls = false);
    ~Broker();
    uint16_t port() const { return port_; }
    std::string url() const;  // mqtt://board@127.0.0.1:PORT (mqtts:// with tls)
    std::string ca_file() const { return dir_.file("ca.crt"); }
    // A CA of no one's: certificates it did not sign.
    std::string other_ca_file() const { return dir_.file("other-ca.crt"); }
    // The password file of a user, mode 600.
    std::string password_file(const std::string &user) const;
    void stop();
    void start();
    std::string log() const { return testsupport::read_file(dir_.file("broker.log")); }
    int pid() const { return proc_ ? proc_->pid() : -1; }

  private:
    testsupport::TempDir dir_;
    bool tls_;
    uint16_t port_ = 0;
    std::unique_ptr<testsupport::Process> proc_;
};

struct Message {
    std::string topic, payload;
    bool retained = false;
    double at_s = 0;  // monotonic seconds when it came
};

// A client of the broker with a user of the ACL; messages of its subscriptions collected.
class Tap {
  public:
    Tap(const Broker &b, const std::string &user, const std::string &id,
        const std::string &ca_file = "");
    ~Tap();
    bool connected(double timeout_s);
    void subscribe(const std::string &pattern);
    bool publish(const std::string &topic, const std::string &payload, int qos = 1,
                 bool retain = false);
    // The first message on topic (after skip of them) for which pred holds.
    std::optional<Message> wait(const std::string &topic,
                                const std::function<bool(const Message &)> &pred, double timeout_s);
    std::vector<Message> messages(const std::string &topic);
    void clear();

  private:
    static void on_connect(mosquitto *, void *self, int rc);
    static void on_message(mosquitto *, void *self, const mosquitto_message *m);
    mosquitto *mosq_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    bool connected_ = false;
    std::vector<Message> got_;
};

double now_s();

}  // namespace mqtttest

#endif
