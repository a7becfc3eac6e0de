#pragma once

#include <QHostAddress>
#include <QString>
#include <QtTest>

// A test program in a network namespace of its own (`unshare -rn`): its
// loopback is private, so device fakes may listen on the ports devices use
// (80, 554, 8000 …) and a port scan finds nothing but them. Where no
// namespace can be made, the program runs on the machine's loopback; its
// tests then keep to distinct 127.0.0.x addresses and skip what needs a
// privileged or well-known port, with skipReason.
//
// enter() must run first in main, before any thread or Qt object exists.
namespace PrivateNetwork {

// Outside a namespace: re-executes the program under `unshare -rn` when that
// works here (and does not return). Inside: brings the loopback up.
void enter(char **argv);

// True inside a private namespace with its loopback up.
bool active();

// Why a case that needs the namespace is skipped.
QString skipReason();

} // namespace PrivateNetwork

// Loopback addresses of one suite, a fresh one per call: "127.0.<net>.<n>".
// Suites use different nets, so that on a shared loopback their fakes and
// scans never meet.
class TestHosts {
public:
    explicit TestHosts(int net) : net(net) {}
    QHostAddress next() { return QHostAddress(QStringLiteral("127.0.%1.%2").arg(net).arg(++last)); }

private:
    int net;
    int last = 9;
};

// QTEST_MAIN (or QTEST_GUILESS_MAIN with QCoreApplication) in a private
// network namespace.
#define VISTORA_PRIVATE_NETWORK_TEST_MAIN(TestObject, Application)                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        PrivateNetwork::enter(argv);                                                               \
        Application app(argc, argv);                                                               \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// ---- A far side: a second namespace joined to this one by a veth pair ----

#include <QProcess>
#include <QStringList>

namespace PrivateNetwork {

// A peer program in a second network namespace, joined to this one by a veth
// pair: "tnear0" here with 10.77.0.1/24, "tfar0" there with the given
// addresses ("10.77.0.2/24", or an off-subnet "10.88.0.5/32", which gets a
// route here through the far side's first address). Multicast and subnet
// broadcast pass between the two, so discovery can run against the peer and
// nothing else. Only inside a private namespace (active()).
//
// The peer reads one line from its standard input before it starts (the
// network is set up by then) and prints "ready" when it serves.
class FarSide {
public:
    static constexpr char kNearInterface[] = "tnear0";
    static constexpr char kFarInterface[] = "tfar0";
    static QString nearAddress() { return QStringLiteral("10.77.0.1"); }

    FarSide() = default;
    FarSide(const FarSide &) = delete;
    FarSide &operator=(const FarSide &) = delete;
    ~FarSide();

    bool start(const QString &program, const QStringList &arguments,
               const QStringList &farAddresses, QString *why);
    QProcess &peer() { return process; }
    // What `nsenter` takes before a program to run it in the far side's
    // network namespace.
    QStringList nsenterArguments() const;

    // True when this namespace has no interface but its loopback and the near
    // end: checked before anything is sent.
    static bool onlyOwnInterfaces();

private:
    bool inFar(const QStringList &arguments, QString *why);
    QProcess process;
    bool linked = false;
};

// Runs `ip` with the arguments here; false with its output when it fails.
bool runIp(const QStringList &arguments, QString *why);
// The same for `tc`, which shapes the near end's traffic.
bool runTc(const QStringList &arguments, QString *why);

} // namespace PrivateNetwork

// ---- Known local addresses: an interface of this namespace's own ----

namespace PrivateNetwork {

// A veth pair here (name and peer), both up, with the given addresses
// ("10.61.0.5/24", …) on name, so that the program's list of the
// computer's addresses is known. Only inside a private namespace (active()).
bool addLocalInterface(const QString &name, const QString &peer, const QStringList &cidrs,
                       QString *why);

} // namespace PrivateNetwork
