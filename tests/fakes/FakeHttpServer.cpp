#include "fakes/FakeHttpServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// Requests bigger than this are a client gone wrong, not a test case.
constexpr int kMaxRequestBytes = 16 * 1024 * 1024;
constexpr int kEndlessChunkBytes = 64 * 1024;
// No "<", "{" or "=": nothing a reader of XML, JSON or key=value text takes.
const QByteArray kGarbage = QByteArrayLiteral("\x1f\x8b\x08 ~~ not an answer ~~ \xff\xfe\r\n");

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// The parameters of an authorisation header: name=value or name="value"
// pairs separated by commas, quoted values possibly holding commas.
QHash<QByteArray, QByteArray> authParams(const QByteArray &text)
{
    QHash<QByteArray, QByteArray> params;
    int at = 0;
    const int size = text.size();
    while (at < size) {
        while (at < size && (text[at] == ' ' || text[at] == ','))
            ++at;
        const int equals = text.indexOf('=', at);
        if (equals < 0)
            break;
        const QByteArray name = text.mid(at, equals - at).trimmed().toLower();
        at = equals + 1;
        QByteArray value;
        if (at < size && text[at] == '"') {
            ++at;
            while (at < size && text[at] != '"') {
                if (text[at] == '\\' && at + 1 < size)
                    ++at;
                value += text[at++];
            }
            ++at; // closing quote
        } else {
            const int comma = text.indexOf(',', at);
            const int end = comma < 0 ? size : comma;
            value = text.mid(at, end - at).trimmed();
            at = end;
        }
        params.insert(name, value);
    }
    return params;
}

// One complete request at the front of buffer, taken out of it; false while
// it has not fully arrived.
bool takeRequest(QByteArray &buffer, FakeHttpServer::Request *request)
{
    const int headerEnd = buffer.indexOf(kHeaderEnd);
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(),
                           lines[i].mid(colon + 1).trimmed());
    }
    const int length = headers.value("content-length").toInt();
    const int bodyStart = headerEnd + kHeaderEnd.size();
    if (buffer.size() < bodyStart + length)
        return false;

    request->method = first.value(0);
    request->target = first.value(1);
    const int mark = request->target.indexOf('?');
    const QByteArray rawPath = mark < 0 ? request->target : request->target.left(mark);
    request->path = QUrl::fromPercentEncoding(rawPath);
    request->query = mark < 0 ? QString() : QString::fromLatin1(request->target.mid(mark + 1));
    request->headers = headers;
    request->body = buffer.mid(bodyStart, length);
    buffer.remove(0, bodyStart + length);
    return true;
}

} // namespace

QString FakeHttpServer::Request::item(const QString &key) const
{
    return QUrlQuery(query).queryItemValue(key, QUrl::FullyDecoded);
}

QJsonObject FakeHttpServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent), m_nonce(QByteArray::number(qHash(this), 16) + "c0ffee")
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    close();
}

bool FakeHttpServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

bool FakeHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

QString FakeHttpServer::host() const
{
    return m_server.serverAddress().toString();
}

void FakeHttpServer::endless(const QString &path)
{
    m_endless.insert(path);
}

void FakeHttpServer::close()
{
    m_server.close();
    m_buffers.clear();
    // Sockets are the server's children, hanging ones included.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>()) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

QString FakeHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes.insert({method, path}, std::move(handler));
}

void FakeHttpServer::script(const QString &path, const QVector<int> &statuses,
                            const QByteArray &body)
{
    m_scripts[path] += statuses;
    m_scriptBodies.insert(path, body);
}

void FakeHttpServer::setDelay(const QString &path, int delayMs)
{
    m_delays.insert(path, delayMs);
}

void FakeHttpServer::setFault(const QString &path, const Fault &fault)
{
    const bool none = fault.trickleMs <= 0 && fault.cutAfter < 0 && fault.cutAfterText.isEmpty() &&
                      !fault.garbage && fault.padTo <= 0;
    if (none)
        m_faults.remove(path);
    else
        m_faults.insert(path, fault);
}

void FakeHttpServer::setMode(Mode mode)
{
    m_mode = mode;
}

void FakeHttpServer::setAuth(Auth auth, const QString &user, const QString &password,
                             const QString &realm)
{
    m_auth = auth;
    m_user = user;
    m_password = password;
    m_realm = realm;
}

bool FakeHttpServer::useTls(QString *why)
{
    return m_server.setTls(why);
}

QVector<FakeHttpServer::Request> FakeHttpServer::requests(const QString &path) const
{
    if (path.isEmpty())
        return m_log;
    QVector<Request> matching;
    for (const Request &request : m_log) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void FakeHttpServer::clearLog()
{
    m_log.clear();
}

FakeHttpServer::Response FakeHttpServer::json(int status, const QJsonObject &object)
{
    Response response;
    response.status = status;
    response.contentType = "application/json";
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

FakeHttpServer::Response FakeHttpServer::text(int status, const QByteArray &body,
                                              const QByteArray &contentType)
{
    Response response;
    response.status = status;
    response.contentType = contentType;
    response.body = body;
    return response;
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end())
        return;
    buffer->append(socket->readAll());
    if (buffer->size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    Request request;
    // One request per connection: the answer closes it.
    if (takeRequest(*buffer, &request)) {
        socket->disconnect(this, nullptr);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_buffers.remove(socket);
        handle(socket, std::move(request));
    }
}

void FakeHttpServer::handle(QTcpSocket *socket, Request request)
{
    const bool authorized = checkAuth(request);
    m_log.append(request);
    beginAnswer(socket);
    emit received(request);

    if (m_mode == Mode::Drop) {
        endAnswer(socket);
        socket->disconnectFromHost();
        return;
    }
    if (m_mode == Mode::Hang)
        return; // the socket lives until the client gives up or the server closes

    if (authorized && m_streamed.contains(request.path)) {
        Streamed answer = m_streamed.value(request.path)(request);
        if (!answer.chunks) {
            send(socket, text(answer.status, answer.body, answer.contentType));
            return;
        }
        const QByteArray head =
            "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) +
            kLineEnd + "Content-Type: " + answer.contentType + kLineEnd +
            (answer.length >= 0 ? "Content-Length: " + QByteArray::number(answer.length) + kLineEnd
                                : QByteArray()) +
            "Connection: close" + kLineEnd + kLineEnd;
        pace(socket, head, std::move(answer));
        return;
    }
    if (authorized && m_endless.contains(request.path)) {
        sendEndless(socket);
        return;
    }

    Response response;
    if (!authorized) {
        response = challenge();
    } else if (!m_scripts.value(request.path).isEmpty()) {
        const int status = m_scripts[request.path].takeFirst();
        if (status == kDrop) {
            endAnswer(socket);
            socket->disconnectFromHost();
            return;
        }
        if (status == kHang)
            return;
        const QByteArray body = m_scriptBodies.value(request.path);
        response = text(status, body, body.startsWith('{') ? "application/json" : "text/plain");
    } else {
        auto handler = m_routes.constFind({request.method, request.path});
        if (handler == m_routes.constEnd())
            handler = m_routes.constFind({QByteArray(), request.path});
        const Handler *prefixed =
            handler == m_routes.constEnd() ? prefixHandler(request) : &handler.value();
        response = prefixed ? (*prefixed)(request) : text(404, "not found");
    }
    if (authorized)
        response = withFault(request.path, response);

    const int delay = qMax(response.delayMs, m_delays.value(request.path));
    if (delay <= 0) {
        send(socket, response);
        return;
    }
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(delay, this, [this, guarded, response] {
        if (guarded)
            send(guarded, response);
    });
}

bool FakeHttpServer::checkAuth(Request &request) const
{
    if (m_auth == Auth::None)
        return true;
    const QByteArray header = request.header("authorization");
    const int space = header.indexOf(' ');
    const QByteArray scheme = header.left(space).toLower();
    const QByteArray rest = space < 0 ? QByteArray() : header.mid(space + 1);

    if (m_auth == Auth::Basic) {
        const QByteArray pair = QByteArray::fromBase64(rest);
        const int colon = pair.indexOf(':');
        request.authorized = scheme == "basic" && colon >= 0 &&
                             QString::fromUtf8(pair.left(colon)) == m_user &&
                             QString::fromUtf8(pair.mid(colon + 1)) == m_password;
    } else {
        const QHash<QByteArray, QByteArray> p = authParams(rest);
        const QByteArray ha1 =
            md5Hex(m_user.toUtf8() + ':' + m_realm.toUtf8() + ':' + m_password.toUtf8());
        const QByteArray ha2 = md5Hex(request.method + ':' + p.value("uri"));
        const QByteArray qop = p.value("qop");
        const QByteArray expected =
            qop.isEmpty() ? md5Hex(ha1 + ':' + p.value("nonce") + ':' + ha2)
                          : md5Hex(ha1 + ':' + p.value("nonce") + ':' + p.value("nc") + ':' +
                                   p.value("cnonce") + ':' + qop + ':' + ha2);
        request.authorized = scheme == "digest" && p.value("username") == m_user.toUtf8() &&
                             p.value("realm") == m_realm.toUtf8() && p.value("nonce") == m_nonce &&
                             p.value("uri") == request.target && p.value("response") == expected;
    }
    if (request.authorized)
        request.user = m_user;
    return request.authorized;
}

FakeHttpServer::Response FakeHttpServer::challenge() const
{
    Response response = text(401, "unauthorized");
    const QByteArray realm = m_realm.toUtf8();
    const QByteArray value = m_auth == Auth::Basic
                                 ? "Basic realm=\"" + realm + '"'
                                 : "Digest realm=\"" + realm + "\", nonce=\"" + m_nonce +
                                       "\", qop=\"auth\", algorithm=MD5";
    response.headers.append({"WWW-Authenticate", value});
    return response;
}

void FakeHttpServer::send(QTcpSocket *socket, const Response &response)
{
    endAnswer(socket);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + kLineEnd;
    head += "Content-Type: " + response.contentType + kLineEnd;
    head += "Content-Length: " + QByteArray::number(response.body.size()) + kLineEnd;
    head += "Connection: close" + kLineEnd;
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + kLineEnd;
    head += kLineEnd;
    const QByteArray body =
        response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body;
    if (response.trickleMs <= 0) {
        socket->write(head + body);
        socket->disconnectFromHost();
        return;
    }
    socket->write(head);
    trickle(socket, body, response.trickleMs);
}

FakeHttpServer::Response FakeHttpServer::withFault(const QString &path, Response response) const
{
    auto found = m_faults.constFind(path);
    if (found == m_faults.constEnd())
        found = m_faults.constFind(QString());
    if (found == m_faults.constEnd())
        return response;
    const Fault &fault = found.value();
    if (fault.garbage) {
        response.status = 200;
        response.contentType = "application/octet-stream";
        response.body = kGarbage;
    }
    if (response.body.size() < fault.padTo)
        response.body.append(QByteArray(fault.padTo - response.body.size(), '\n'));
    if (fault.cutAfter >= 0)
        response.cutAfter = fault.cutAfter;
    const int marker =
        fault.cutAfterText.isEmpty() ? -1 : response.body.indexOf(fault.cutAfterText);
    if (marker >= 0)
        response.cutAfter = marker + fault.cutAfterText.size();
    if (fault.trickleMs > 0)
        response.trickleMs = fault.trickleMs;
    return response;
}

void FakeHttpServer::trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs)
{
    auto rest = std::make_shared<QByteArray>(body);
    // A child of the socket: it stops when the client hangs up.
    auto *timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, rest, timer] {
        if (rest->isEmpty()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(rest->left(1));
        rest->remove(0, 1);
    });
    timer->start(intervalMs);
}

void FakeHttpServer::sendEndless(QTcpSocket *socket)
{
    endAnswer(socket);
    // No length and no end: the body runs until the client closes.
    socket->write("HTTP/1.1 200 OK" + kLineEnd + "Content-Type: text/plain" + kLineEnd +
                  "Connection: close" + kLineEnd + kLineEnd);
    const QByteArray chunk(kEndlessChunkBytes, 'x');
    const auto refill = [socket, chunk] {
        if (socket->bytesToWrite() < kEndlessChunkBytes)
            socket->write(chunk);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

// ------------------------------------------------------- in-flight requests

void FakeHttpServer::beginAnswer(QTcpSocket *socket)
{
    m_inFlight->insert(socket);
    m_inFlightHighWater = qMax(m_inFlightHighWater, int(m_inFlight->size()));
    // A hanging request ends when the client gives up and the socket goes.
    const std::shared_ptr<QSet<QTcpSocket *>> open = m_inFlight;
    connect(socket, &QObject::destroyed, [open, socket] { open->remove(socket); });
}

void FakeHttpServer::endAnswer(QTcpSocket *socket)
{
    m_inFlight->remove(socket);
}

// ---- prefix routes ----

void FakeHttpServer::routePrefix(const QByteArray &method, const QString &prefix, Handler handler)
{
    m_prefixRoutes.insert({method, prefix}, std::move(handler));
}

const FakeHttpServer::Handler *FakeHttpServer::prefixHandler(const Request &request) const
{
    const Handler *best = nullptr;
    int bestLength = -1;
    for (auto it = m_prefixRoutes.constBegin(); it != m_prefixRoutes.constEnd(); ++it) {
        const bool methodFits = it.key().first.isEmpty() || it.key().first == request.method;
        if (methodFits && request.path.startsWith(it.key().second) &&
            it.key().second.size() > bestLength) {
            best = &it.value();
            bestLength = it.key().second.size();
        }
    }
    return best;
}

// ---- Streamed answers ----

namespace {

constexpr int kPaceTickMs = 10;
constexpr qint64 kPaceBacklogBytes = 4 * 1024 * 1024;

} // namespace

void FakeHttpServer::streamed(const QString &path, StreamHandler handler)
{
    m_streamed.insert(path, std::move(handler));
}

void FakeHttpServer::pace(QTcpSocket *socket, const QByteArray &head, Streamed answer)
{
    struct State {
        Streamed answer;
        QElapsedTimer clock;
        bool ended = false;
    };
    auto state = std::make_shared<State>();
    state->answer = std::move(answer);
    state->clock.start();
    QObject::connect(socket, &QObject::destroyed, [state] {
        if (state->answer.closed)
            state->answer.closed();
    });
    socket->write(head);
    if (!state->answer.chunks) {
        socket->disconnectFromHost();
        return;
    }
    auto *timer = new QTimer(socket);
    const auto tick = [socket, state, timer] {
        if (state->ended || socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (socket->bytesToWrite() > kPaceBacklogBytes)
            return;
        const QByteArray bytes = state->answer.chunks(state->clock.nsecsElapsed() / 1000, &state->ended);
        if (!bytes.isEmpty())
            socket->write(bytes);
        if (state->ended) {
            timer->stop();
            socket->disconnectFromHost();
        }
    };
    QObject::connect(timer, &QTimer::timeout, socket, tick);
    timer->start(kPaceTickMs);
    tick();
}
