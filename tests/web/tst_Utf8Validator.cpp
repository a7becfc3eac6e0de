// The UTF-8 check of text messages: RFC 3629's forms, with the edges where
// a validator most easily goes wrong, and the same verdict however the text
// is cut into pieces.

#include "web/Utf8Validator.h"

#include <QTest>

namespace {

enum Verdict { Complete, Incomplete, Broken };

struct Result {
    Verdict verdict = Complete;
    int faultAt = -1; // the byte that was refused
};

// Fed in pieces cut at the given offsets.
Result feed(const QByteArray &text, const QList<int> &cuts)
{
    Utf8Validator validator;
    Result result;
    int from = 0;
    QList<int> ends = cuts;
    ends.append(text.size());
    for (const int end : ends) {
        if (!validator.add(text.constData() + from, end - from)) {
            result.verdict = Broken;
            return result;
        }
        from = end;
    }
    result.verdict = validator.isComplete() ? Complete : Incomplete;
    return result;
}

Result feedByteByByte(const QByteArray &text)
{
    Utf8Validator validator;
    Result result;
    for (int i = 0; i < text.size(); ++i) {
        if (!validator.add(text.constData() + i, 1)) {
            result.verdict = Broken;
            result.faultAt = i;
            return result;
        }
    }
    result.verdict = validator.isComplete() ? Complete : Incomplete;
    return result;
}

} // namespace

Q_DECLARE_METATYPE(Verdict)

class tst_Utf8Validator : public QObject {
    Q_OBJECT

private slots:
    void wholeAndByteByByte_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<int>("faultAt");
        const QByteArray greek("\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5"); // κόσμε

        QTest::newRow("empty") << QByteArray() << Complete << -1;
        QTest::newRow("ASCII with NUL") << QByteArray("a\0b", 3) << Complete << -1;
        QTest::newRow("Greek") << greek << Complete << -1;
        QTest::newRow("U+0080, shortest two bytes") << QByteArray("\xC2\x80") << Complete << -1;
        QTest::newRow("U+07FF") << QByteArray("\xDF\xBF") << Complete << -1;
        QTest::newRow("U+0800, shortest three bytes")
            << QByteArray("\xE0\xA0\x80") << Complete << -1;
        QTest::newRow("U+D7FF, below the surrogates")
            << QByteArray("\xED\x9F\xBF") << Complete << -1;
        QTest::newRow("U+E000, above the surrogates")
            << QByteArray("\xEE\x80\x80") << Complete << -1;
        QTest::newRow("U+FFFF, a noncharacter") << QByteArray("\xEF\xBF\xBF") << Complete << -1;
        QTest::newRow("U+10000, shortest four bytes")
            << QByteArray("\xF0\x90\x80\x80") << Complete << -1;
        QTest::newRow("U+1F600") << QByteArray("\xF0\x9F\x98\x80") << Complete << -1;
        QTest::newRow("U+10FFFF, the last") << QByteArray("\xF4\x8F\xBF\xBF") << Complete << -1;

        QTest::newRow("cut after a two-byte lead") << QByteArray("ab\xD0") << Incomplete << -1;
        QTest::newRow("cut in a three-byte character")
            << QByteArray("\xE2\x82") << Incomplete << -1;
        QTest::newRow("cut in a four-byte character")
            << QByteArray("\xF0\x9F\x98") << Incomplete << -1;

        QTest::newRow("lone continuation") << QByteArray("a\x80") << Broken << 1;
        QTest::newRow("overlong slash, C0") << QByteArray("\xC0\xAF") << Broken << 0;
        QTest::newRow("overlong, C1") << QByteArray("\xC1\xBF") << Broken << 0;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << Broken << 1;
        QTest::newRow("overlong NUL in three bytes") << QByteArray("\xE0\x80\x80") << Broken << 1;
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << Broken << 1;
        QTest::newRow("surrogate U+D800") << QByteArray("\xED\xA0\x80") << Broken << 1;
        QTest::newRow("surrogate U+DFFF") << QByteArray("\xED\xBF\xBF") << Broken << 1;
        QTest::newRow("surrogate pair") << QByteArray("\xED\xA0\x80\xED\xB0\x80") << Broken << 1;
        QTest::newRow("U+110000, past the last") << QByteArray("\xF4\x90\x80\x80") << Broken << 1;
        QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << Broken << 0;
        QTest::newRow("F8 five-byte lead") << QByteArray("\xF8\x88\x80\x80\x80") << Broken << 0;
        QTest::newRow("FE") << QByteArray("\xFE") << Broken << 0;
        QTest::newRow("FF") << QByteArray("\xFF") << Broken << 0;
        QTest::newRow("ASCII where a continuation belongs")
            << QByteArray("\xE2\x28\xA1") << Broken << 1;
        QTest::newRow("new lead where a continuation belongs")
            << QByteArray("\xC3\xC3\xA9") << Broken << 1;
        QTest::newRow("past U+10FFFF after valid text")
            << greek + QByteArray("\xF4\x90\x80\x80") << Broken << int(greek.size()) + 1;
        QTest::newRow("continuation too many") << QByteArray("\xE2\x82\xAC\xAC") << Broken << 3;
    }
    void wholeAndByteByByte()
    {
        QFETCH(QByteArray, text);
        QFETCH(Verdict, verdict);
        QFETCH(int, faultAt);
        QCOMPARE(feed(text, {}).verdict, verdict);
        QCOMPARE(Utf8Validator::isUtf8(text), verdict == Complete);
        const Result bytewise = feedByteByByte(text);
        QCOMPARE(bytewise.verdict, verdict);
        QCOMPARE(bytewise.faultAt, faultAt);
    }

    // Cut anywhere in two or three pieces, empty ones among them, the text
    // gets the verdict it gets whole.
    void everyCut_data() { wholeAndByteByByte_data(); }
    void everyCut()
    {
        QFETCH(QByteArray, text);
        QFETCH(Verdict, verdict);
        for (int first = 0; first <= text.size(); ++first) {
            QCOMPARE(feed(text, {first}).verdict, verdict);
            for (int second = first; second <= text.size(); ++second)
                QCOMPARE(feed(text, {first, second}).verdict, verdict);
        }
    }

    // Once refused, later pieces are refused too, valid as they may be;
    // a reset starts a new text.
    void refusalHoldsUntilReset()
    {
        Utf8Validator validator;
        QVERIFY(!validator.add("\xFF", 1));
        QVERIFY(!validator.add("ok", 2));
        QVERIFY(!validator.isComplete());
        validator.reset();
        QVERIFY(validator.add("ok", 2));
        QVERIFY(validator.isComplete());
    }
};

QTEST_GUILESS_MAIN(tst_Utf8Validator)
#include "tst_Utf8Validator.moc"
