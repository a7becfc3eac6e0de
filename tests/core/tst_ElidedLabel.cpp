#include "core/ElidedLabel.h"

#include <QtTest>

namespace {

const QString kRich = QStringLiteral("Устройств онлайн: <b style='color:#2ecc40'>3</b> / 12");
const QString kRichWords = QStringLiteral("Устройств онлайн: 3 / 12");
const QString kPlain = QStringLiteral("Запись: /home/oleg/Видео/Склад");
// Two words, each narrower than the narrow label, together wider.
const QString kShort = QStringLiteral("Потоков: 16");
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
    QTest::addColumn<int>("lines"); // allowed
    QTest::addColumn<int>("shownLines");

    QTest::newRow("plain, room") << false << kPlain << kPlain << false << 1 << 1;
    QTest::newRow("plain, narrow") << false << kPlain << kPlain << true << 1 << 1;
    QTest::newRow("rich, room") << true << kRich << kRichWords << false << 1 << 1;
    QTest::newRow("rich, narrow") << true << kRich << kRichWords << true << 1 << 1;
    // Rich text keeps to one line whatever is allowed.
    QTest::newRow("rich, narrow, two lines") << true << kRich << kRichWords << true << 2 << 1;
    QTest::newRow("two lines, room on one") << false << kPlain << kPlain << false << 2 << 1;
    QTest::newRow("two lines, wrapped whole") << false << kShort << kShort << true << 2 << 2;
    QTest::newRow("two lines, the second cut") << false << kPlain << kPlain << true << 2 << 2;
}

void tst_ElidedLabel::shownText()
{
    QFETCH(bool, rich);
    QFETCH(QString, text);
    QFETCH(QString, words);
    QFETCH(bool, narrow);
    QFETCH(int, lines);
    QFETCH(int, shownLines);
    ElidedLabel label;
    label.setMaxLines(lines);
    if (rich)
        label.setTextFormat(Qt::RichText);
    label.setText(text);
    QCOMPARE(label.plainText(), words);
    QVERIFY(label.minimumSizeHint().width() < kNarrow);
    const int width = narrow ? std::min(kNarrow, label.fontMetrics().horizontalAdvance(words) - 1)
                             : label.sizeHint().width();
    label.resize(width, label.minimumSizeHint().height());

    const QString shown = label.shownText();
    const QStringList shownAs = shown.split(QLatin1Char('\n'));
    QCOMPARE(shownAs.size(), shownLines);
    for (const QString &line : shownAs)
        QVERIFY2(label.fontMetrics().horizontalAdvance(line) <= width, qPrintable(line));
    // Wrapped at a space the lines hold the words without it; a word too
    // long for a line breaks inside.
    const QString joined = shownAs.join(QLatin1Char(' '));
    const auto letters = [](QString s) { return s.remove(QLatin1Char(' ')); };
    const bool cut = narrow && text != kShort;
    QCOMPARE(label.showsAll(), !cut);
    QCOMPARE(label.text(), text);
    if (!cut) {
        QCOMPARE(joined, words);
        return;
    }
    QVERIFY2(shown.endsWith(QStringLiteral("…")), qPrintable(shown));
    QVERIFY2(letters(words).startsWith(letters(joined.chopped(1))), qPrintable(shown));
}

QTEST_MAIN(tst_ElidedLabel)
#include "tst_ElidedLabel.moc"
