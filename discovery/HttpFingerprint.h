#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkReply;

// Guesses the maker (and where it can the model) of a device from its web
// server alone: up to five GET requests, one after another (the Dahua CGI,
// the Hikvision ISAPI device info, the home page, a TRENDnet MJPEG page and a
// page that exists nowhere), read by status, "WWW-Authenticate", "Server",
// the start of the body and the final address. Each check ends with exactly
// one identified(). No credentials are ever sent.
//
// Every request is bounded: 2500 ms in all (its own timer: Qt's transfer
// time-out only measures silence), at most 64 KiB of body, an MJPEG stream cut
// at its headers, at most 3 redirects and never from HTTPS to HTTP.
//
// GUI thread only. Checks may overlap freely; deleting the object ends those
// in flight without an answer.
class HttpFingerprint : public QObject {
    Q_OBJECT

public:
    explicit HttpFingerprint(QObject *parent = nullptr);

    void check(const QString &host, int port);

    // The maker's profile key for a text that names one (the first of the
    // table's needles found in it, lower case), or empty.
    static QString vendorByText(const QString &lowerText);

    // What one request got back.
    struct Answer {
        int status = 0; // 0: no HTTP answer
        bool multipart = false;
        QByteArray body; // at most 64 KiB
        QString authenticate;
        QString server;
        QString finalUrl; // after redirects
    };
    // What the answer to request number step (0-4, in the order above)
    // tells: a vendor (and a model when it shows one), or none and whether
    // the next request is worth asking.
    struct Verdict {
        QString vendor;
        QString model;
        bool askNext = false;
    };
    static Verdict read(int step, const Answer &answer);

signals:
    // vendor: a vendor profile key, or empty when nothing matched.
    void identified(const QString &host, const QString &vendor, const QString &model);

private:
    void step(const QString &host, int port, int number);
    void evaluate(QNetworkReply *reply, const QString &host, int port, int number);
};
