#include "core/ElidedLabel.h"

#include <QtTest>

namespace {

const QString kRich = QStringLiteral("Устройств онлайн: <b style='color:#2ecc40'>3</b> / 12");
const QString kRichWords = QStringLiteral("Устройств онлайн: 3 / 12");
const QString kPlain = QStringLiteral("Запись: /home/oleg/Видео/Склад");
constexpr int kNarrow = 90;

} // namespace

// The label that gives way on a narrow bar: whole where it has the room,
// its words' start and "…" where it has not, never its markup.
class tst_ElidedLabel : public QObject {
    Q_OBJECT

private slots:
    void shownText_data();
    void shownText();
};

void tst_ElidedLabel::shownText_data()
{
    QTest::addColumn<bool>("rich");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("words"); // what a reader sees of the whole text
    QTest::addColumn<bool>("narrow");

    QTest::newRow("plain, room") << false << kPlain << kPlain << false;
    QTest::newRow("plain, narrow") << false << kPlain << kPlain << true;
    QTest::newRow("rich, room") << true << kRich << kRichWords << false;
    QTest::newRow("rich, narrow") << true << kRich << kRichWords << true;
}

void tst_ElidedLabel::shownText()
{
    QFETCH(bool, rich);
    QFETCH(QString, text);
    QFETCH(QString, words);
    QFETCH(bool, narrow);
    ElidedLabel label;
    if (rich)
        label.setTextFormat(Qt::RichText);
    label.setText(text);
    QCOMPARE(label.plainText(), words);
    QVERIFY(label.minimumSizeHint().width() < kNarrow);
    label.resize(narrow ? kNarrow : label.sizeHint().width(), label.sizeHint().height());

    QCOMPARE(label.showsAll(), !narrow);
    const QString shown = label.shownText();
    if (!narrow) {
        QCOMPARE(shown, words);
        return;
    }
    QVERIFY2(shown.endsWith(QStringLiteral("…")), qPrintable(shown));
    QVERIFY2(words.startsWith(shown.chopped(1)), qPrintable(shown));
    QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= kNarrow);
    QCOMPARE(label.text(), text);
}

QTEST_MAIN(tst_ElidedLabel)
#include "tst_ElidedLabel.moc"
