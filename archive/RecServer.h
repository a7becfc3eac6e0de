#pragma once

#include "archive/RecordSegment.h"
#include "core/RecordTask.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QtGlobal>

#include <functional>

class DeviceStore;
class QWidget;

// The one client of the separate recording service: logs in over its local
// HTTP JSON API, keeps the connection state, the last status and
// configuration, sends it cameras, tasks, volumes and commands, and installs
// and starts the service itself.
//
// Threads: the object lives on the GUI thread, and every member function,
// callback and signal runs there. Only authHeaders, isPlayUrl, playHeaders (and the test
// setters beside them) may be called from any thread: stream decoders ask them
// while they open a playback address of the service. The bearer token is
// process-wide, guarded by one mutex that is never held across a network call
// or a signal. Callbacks run once, unless the client is destroyed first.
class RecServer : public QObject {
    Q_OBJECT

public:
    enum State { Connecting = 0, NotResponding = 1, NeedPassword = 2, Running = 3 };

    // Default port of the service until the client has read its setting.
    static constexpr quint16 kDefaultPort = 8095;

    // The client's rhythm. Tests shorten it; the program keeps the defaults.
    struct Timings {
        int pollMs = 4000;     // status poll
        int firstPollMs = 300; // first poll after construction
        int pushMs = 3000;     // camera push after the last registry change
        int requestTimeoutMs = 10000;
        int volumesPollMs = 1500; // extra poll after the volumes were saved
    };

    using Reply = std::function<void(int status, const QJsonObject &reply)>;
    using Done = std::function<void(const QString &error)>;
    using DayDone =
        std::function<void(const QVector<RecordSegment> &segments, const QString &error)>;

    explicit RecServer(DeviceStore *store, QObject *parent = nullptr);
    RecServer(DeviceStore *store, QObject *parent, const Timings &timings);
    ~RecServer() override;

    // The client the main window made, or null; every caller checks.
    static RecServer *instance();
    quint16 port() const;
    QString stateText() const;

    // One asynchronous request to the service; reply gets (0, {"error": ...})
    // when no HTTP answer came. A 401 on an authorised request starts a new
    // login; the request itself is never repeated.
    void call(const QByteArray &method, const QString &path, const QJsonObject &body, Reply reply,
              bool auth);
    void setState(State next);
    void login();
    void poll();
    void fetchConfig();
    // What the client does with a "/api/status" or "/api/config" reply body
    // (status 200), and the segments of a "/api/day" reply body.
    void takeStatus(const QJsonObject &reply);
    void takeConfig(const QJsonObject &reply);
    static QVector<RecordSegment> daySegments(const QJsonObject &reply);
    // Asks again after the user was told about a problem (settings page).
    void refresh();
    // The service password the user typed; stored, then used for a new login.
    void setPassword(const QString &password);

    // "Authorization: Bearer <token>" followed by CR LF, ready to be handed to
    // FFmpeg as extra HTTP headers; empty while no token is held.
    static QByteArray authHeaders();

    // Whether the address is one of the service's own ("http://127.0.0.1:<port>/api/",
    // case-sensitive). Any other spelling of the local host does not count: the
    // token must only ever be sent to the service itself.
    static bool isPlayUrl(const QString &url);

    // The extra headers a stream decoder sends to an input address:
    // authHeaders for the service's own addresses, nothing for any other.
    // Installed as the video layer's input-header provider.
    static QByteArray playHeaders(const QString &url);

    // Written by the client: the port once at its construction, the token after
    // each login and emptied on every reset. Tests use them to set the scene.
    static void setServicePort(quint16 port);
    static void setToken(const QByteArray &token);

    // Views of the last status and configuration.
    int activeCount() const;
    QStringList activeNames() const;
    QVector<QPair<QString, QString>> active() const; // (id, name) of every status camera
    QStringList pausedNames() const;
    QStringList problems() const;
    bool records(const QString &channelId) const;
    QVector<RecordTask> tasks() const;

    // Requests that change the service or read its archive. Done callbacks get
    // an empty text on success, else the service's "error" or "Служба записи
    // не отвечает"; they may be empty, except day's.
    QJsonObject camJson(const QString &channelId) const;
    void pushCams();
    void saveTasks(const QVector<RecordTask> &tasks, Done done);
    void migrateTasks();
    void saveVolumes(const QJsonArray &volumes, Done done);
    void changePassword(const QString &password, Done done);
    void stopAll();
    void stopCamera(const QString &channelId);
    void resumeAll();
    void day(const QString &channelId, const QDate &date, DayDone done);
    QString playUrl(const QString &channelId, const QDateTime &from, const QDateTime &to) const;

    // The service program beside the viewer and its system service. GUI
    // thread only. The service manager is asked in the background and never
    // waited for: serviceState gives its last answer (-1 before the first) and
    // asks again when that is more than a moment old; a new answer that
    // changes something emits changed on the client. installService and
    // startService block for as long as the rights prompt and the program take.
    //
    // available() is fixed at its first answer for the whole process. Without
    // the program it is false until the service manager has answered, then
    // true when the service exists, and the client starts polling then.
    static bool available();
    // Runs then once available() is true: at once when it already is, else
    // when the service manager's first answer makes it so; never when that
    // answer says no, nor once context is gone. For what is made before the
    // answer comes (the archive page) and must show the service then.
    static void whenAvailable(QObject *context, std::function<void()> then);
    static int serviceState(); // -1 not installed, 0 not running, 1 running
    static bool installService(QWidget *parent, QString *error);
    static bool startService(QWidget *parent, QString *error);

    // Test seams: where the service program is looked for (empty: beside the
    // executable), forgetting the answers of available() and of the service
    // manager, and whether the service manager has answered since.
    static void setProgramDirForTests(const QString &dir);
    static void resetAvailableForTests();
    static bool serviceStateAnsweredForTests();

    // Written only by the client, read directly by the rest of the program.
    int state = Connecting;
    QJsonObject status;      // body of the last "/api/status" reply
    QJsonObject config;      // body of the last "/api/config" reply, replaced whole
    QSet<QString> recording; // channel ids the last status lists as recording

signals:
    void changed();
    void configChanged();

private:
    void takeToken(const QJsonObject &reply);
    void setupService(QString password);
    // After a login or setup reply: whether a password was typed while that
    // attempt was under way. Its answer then no longer counts (it would
    // refuse or accept the old password) and a login with the typed one
    // starts instead.
    bool loginOutdated();
    void refuseSetupWithoutKey();
    void putTasks(const QVector<RecordTask> &tasks, Reply reply);
    void control(const QJsonObject &command);
    void clearTokenAndRecording();
    void startPolling();
    static void askServiceState();
    static void takeServiceState(int state);

    DeviceStore *store;
    QNetworkAccessManager net;
    QTimer pollTimer;
    QTimer pushTimer;
    Timings timings;
    bool loggingIn = false;
    bool passwordTyped = false; // while loggingIn: see loginOutdated
    bool migrated = false;

    // Registry changes that could not be pushed while the service was not
    // running or had sent no configuration yet; pushed after the next one.
    bool pushPending = false;
    // A hand-over of local tasks that did not reach the service; the next
    // status reply fetches the configuration again so that it is retried.
    bool handOverPending = false;
    // First-run setup was declined because the generated password could not
    // be stored on this computer.
    bool noKeyForSetup = false;
};
