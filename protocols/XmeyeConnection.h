#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

// The blocking DVRIP client of XMeye recorders: a 20-byte header (0xFF,
// session id, sequence, message id, body length, little-endian) and a JSON
// body over one TCP connection. Used on worker threads only; every wait is
// cut into 200 ms slices so that an optional cancel flag (null: never) is
// seen within 200 ms.
namespace Xmeye {

// The recorders' DVRIP service port.
constexpr int kPort = 34567;
// Replies above this are refused; exactly this much is accepted.
constexpr uint32_t kMaxBody = 16 * 1024 * 1024;
constexpr int kHeaderSize = 20;
// The wait every caller gives a command.
constexpr int kCommandTimeoutMs = 10000;

// One connection, owned by one caller: open, login, then commands. send may
// be called from a second thread (keep-alives beside a reader); receiving
// is done by one thread at a time and takes no lock. Closed on destruction.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Resolves (IPv4) and connects in at most 30 slices of 200 ms; false with
    // a user-facing text in *error, the socket left closed. A cancelled open
    // reports the same text as a refused one.
    bool open(const QString &host, int port, const std::atomic<bool> *cancel, QString *error);
    // Frames and sends one request; false when closed or a send fails.
    bool send(quint16 id, const QByteArray &json);
    // Reads exactly count bytes within limitMs, however they trickle in. 1:
    // all read; 0: cancelled, or limitMs passed without a single byte; -1:
    // error, peer closed, or limitMs passed after some bytes.
    int recvExact(char *buffer, int count, int limitMs, const std::atomic<bool> *cancel);
    // Sends the request and returns the reply with id + 1, or {"Ret": 101}
    // when nothing or garbage came within timeoutMs, the deadline of the
    // whole exchange (callers pass kCommandTimeoutMs; tests shorter ones).
    QJsonObject command(quint16 id, const QJsonObject &request, const std::atomic<bool> *cancel,
                        int timeoutMs);
    // Logs in; on success keeps the session id and alive interval and copies
    // the whole reply to *reply when given. False with the text in *error.
    bool login(const QString &user, const QString &password, const std::atomic<bool> *cancel,
               QString *error, QJsonObject *reply = nullptr);

    // "0x" and the session id as 8 upper-case hex digits.
    QString sid() const;
    uint32_t sessionId() const { return m_session; }
    // Seconds between keep-alives the device asked for (at least 5).
    int aliveInterval() const { return m_aliveInterval; }
    bool isOpen() const { return m_socket >= 0; }

private:
    void close();
    // Waits up to 200 ms for events; 1 ready, 0 nothing, -1 error.
    int waitFor(short events) const;

    int m_socket = -1;
    uint32_t m_session = 0;
    uint32_t m_sequence = 0; // guarded by m_sendMutex; never reset
    int m_aliveInterval = 20;
    std::mutex m_sendMutex;
};

// A message header as it arrives: the message id and the body length; ok
// false when it does not start with 0xFF or announces more than kMaxBody.
struct Header {
    bool ok = false;
    quint16 id = 0;
    uint32_t length = 0;
};
Header readHeader(const char (&header)[kHeaderSize]);
// One request as sent: the header (session, sequence, id, length), the JSON
// and its "\n" and zero byte.
QByteArray frame(uint32_t session, uint32_t sequence, quint16 id, const QByteArray &json);

// The devices' password hash: MD5, then eight characters from byte pairs.
QString sofiaHash(const QString &password);
// Whether a reply's "Ret" says success (100, 150 or 515).
bool okRet(const QJsonObject &reply);
// A reply body as an object: trailing 0x00 and 0x0A bytes dropped; anything
// but a JSON object reads as an empty one.
QJsonObject parseBody(QByteArray body);

} // namespace Xmeye
