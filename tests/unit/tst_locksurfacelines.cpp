// The lines paneveil-lock-surface takes on standard input, and the alpha
// byte its tint is drawn with.
#include "LockSurfaceLines.h"
#include "UnlockDialogChannel.h"

#include <QTest>

using LockSurfaceLines::Command;

// Registering Command::Kind as a metatype lets the data tables below hold it in a column and lets
// QFETCH read it back; addColumn<Command::Kind> needs that registration.
Q_DECLARE_METATYPE(Command::Kind)

class tst_LockSurfaceLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test slot has a matching _data slot, and QTest runs the test once per row that slot
    // adds, reporting each run under the row's name.
    void parsesCommands_data();
    void parsesCommands();
    void parsesBadgeCommands_data();
    void parsesBadgeCommands();
    void parsesPings_data();
    void parsesPings();
    void alphaByte_data();
    void alphaByte();
};

// In every row, alpha is 0 unless the line is an accepted alpha command, and error is empty for
// every accepted line, so parsesCommands can compare all three fields on every row. The accepted
// alpha values are plain decimals: digits with at most one point, a leading zero optional, no
// sign, no exponent and no comma, from 0 to 0.3 inclusive.
void tst_LockSurfaceLines::parsesCommands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Command::Kind>("kind");
    QTest::addColumn<double>("alpha");
    QTest::addColumn<QString>("error");
    // One message covers every line that starts "alpha " but whose value is not such a decimal,
    // the empty value included.
    const QString badAlpha = QStringLiteral("alpha wants a number from 0 to 0.3");
    QTest::newRow("quit") << QByteArray("quit") << Command::Kind::Quit << 0.0 << QString();
    QTest::newRow("darkest") << QByteArray("alpha 0.3") << Command::Kind::Alpha << 0.3 << QString();
    QTest::newRow("clear") << QByteArray("alpha 0") << Command::Kind::Alpha << 0.0 << QString();
    QTest::newRow("no leading zero") << QByteArray("alpha .15") << Command::Kind::Alpha << 0.15 << QString();
    QTest::newRow("trailing point") << QByteArray("alpha 0.") << Command::Kind::Alpha << 0.0 << QString();
    QTest::newRow("many digits at the limit")
        << QByteArray("alpha 0.30000000") << Command::Kind::Alpha << 0.3 << QString();
    // The limit is inclusive, as the row "alpha 0.30000000" shows, but 0.3001 falls just past it
    // and fails.
    QTest::newRow("just over") << QByteArray("alpha 0.3001") << Command::Kind::Invalid << 0.0 << badAlpha;
    QTest::newRow("opaque") << QByteArray("alpha 1") << Command::Kind::Invalid << 0.0 << badAlpha;
    QTest::newRow("negative") << QByteArray("alpha -0.1") << Command::Kind::Invalid << 0.0 << badAlpha;
    // 1e-1 is 0.1, well inside the range, yet it fails: only digits and a point count as a value
    // here, not the exponent form a general number reader would take.
    QTest::newRow("exponent") << QByteArray("alpha 1e-1") << Command::Kind::Invalid << 0.0 << badAlpha;
    QTest::newRow("nan") << QByteArray("alpha nan") << Command::Kind::Invalid << 0.0 << badAlpha;
    QTest::newRow("comma") << QByteArray("alpha 0,1") << Command::Kind::Invalid << 0.0 << badAlpha;
    QTest::newRow("point alone") << QByteArray("alpha .") << Command::Kind::Invalid << 0.0 << badAlpha;
    QTest::newRow("two points") << QByteArray("alpha 0.1.2") << Command::Kind::Invalid << 0.0 << badAlpha;
    // Without any space after the word, the line reads as an unknown command quoting the whole
    // line; with the space, as in the next row, it reaches the value check and gets badAlpha
    // instead.
    QTest::newRow("no value") << QByteArray("alpha") << Command::Kind::Invalid << 0.0
                              << QStringLiteral("unknown command alpha");
    QTest::newRow("empty value") << QByteArray("alpha ") << Command::Kind::Invalid << 0.0 << badAlpha;
    // Nothing is trimmed: one trailing space makes a good value invalid, and the dialog, badge and
    // ping rows hold to the same rule.
    QTest::newRow("trailing space") << QByteArray("alpha 0.1 ") << Command::Kind::Invalid << 0.0 << badAlpha;
    // Command words match exactly and by case, and the error quotes the line as it came, so "quit
    // now" and "QUIT" are both unknown commands.
    QTest::newRow("quit with more") << QByteArray("quit now") << Command::Kind::Invalid << 0.0
                                    << QStringLiteral("unknown command quit now");
    QTest::newRow("capitals") << QByteArray("QUIT") << Command::Kind::Invalid << 0.0
                              << QStringLiteral("unknown command QUIT");
    // An empty line has a message of its own rather than "unknown command" with nothing after it.
    QTest::newRow("empty line") << QByteArray("") << Command::Kind::Invalid << 0.0 << QStringLiteral("empty line");
    const QString badDialog = QStringLiteral("dialog takes nothing or close");
    const QString badAwake = QStringLiteral("awake wants on or off");
    // dialog takes either nothing or exactly "close"; any other text after "dialog ", an empty one
    // included, gets badDialog.
    QTest::newRow("dialog") << QByteArray("dialog") << Command::Kind::Dialog << 0.0 << QString();
    QTest::newRow("dialog close") << QByteArray("dialog close") << Command::Kind::DialogClose << 0.0 << QString();
    QTest::newRow("dialog open") << QByteArray("dialog open") << Command::Kind::Invalid << 0.0 << badDialog;
    QTest::newRow("dialog, trailing space") << QByteArray("dialog ") << Command::Kind::Invalid << 0.0 << badDialog;
    QTest::newRow("dialog close, trailing space")
        << QByteArray("dialog close ") << Command::Kind::Invalid << 0.0 << badDialog;
    QTest::newRow("dialog closed") << QByteArray("dialog closed") << Command::Kind::Invalid << 0.0 << badDialog;
    // "dialogue" does not count as dialog with a suffix; the word has to end at a space or at the
    // end of the line.
    QTest::newRow("dialogue") << QByteArray("dialogue") << Command::Kind::Invalid << 0.0
                              << QStringLiteral("unknown command dialogue");
    QTest::newRow("awake on") << QByteArray("awake on") << Command::Kind::AwakeOn << 0.0 << QString();
    QTest::newRow("awake off") << QByteArray("awake off") << Command::Kind::AwakeOff << 0.0 << QString();
    // As with alpha, the bare word is an unknown command; after the space only lowercase "on" or
    // "off", standing alone, is accepted.
    QTest::newRow("awake, no value") << QByteArray("awake") << Command::Kind::Invalid << 0.0
                                     << QStringLiteral("unknown command awake");
    QTest::newRow("awake yes") << QByteArray("awake yes") << Command::Kind::Invalid << 0.0 << badAwake;
    QTest::newRow("awake ON") << QByteArray("awake ON") << Command::Kind::Invalid << 0.0 << badAwake;
    QTest::newRow("awake on twice") << QByteArray("awake on on") << Command::Kind::Invalid << 0.0 << badAwake;
}

// The bytes and size of the QByteArray go in as a string_view, so each line reaches parseCommand
// exactly as written in the table, with no newline at its end.
void tst_LockSurfaceLines::parsesCommands()
{
    QFETCH(QByteArray, line);
    QFETCH(Command::Kind, kind);
    QFETCH(double, alpha);
    QFETCH(QString, error);
    // The view points into line, which stays alive until the end of this function.
    const Command command = LockSurfaceLines::parseCommand(std::string_view(line.constData(), line.size()));
    QCOMPARE(command.kind, kind);
    QCOMPARE(command.alpha, alpha);
    QCOMPARE(QString::fromStdString(command.error), error);
}

// since is 0 in every row that is not an accepted "badge since", and the row "badge since 0" shows
// that zero is an ordinary accepted value there. badSince covers a bad number after "badge since
// "; badBadge covers a word after "badge " that is neither since nor off.
void tst_LockSurfaceLines::parsesBadgeCommands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Command::Kind>("kind");
    QTest::addColumn<qint64>("since");
    QTest::addColumn<QString>("error");
    const QString badSince = QStringLiteral("badge since wants seconds since the epoch");
    const QString badBadge = QStringLiteral("badge wants since SECONDS or off");
    QTest::newRow("since") << QByteArray("badge since 1797148800") << Command::Kind::BadgeSince << qint64(1797148800)
                           << QString();
    QTest::newRow("since the epoch") << QByteArray("badge since 0") << Command::Kind::BadgeSince << qint64(0) << QString();
    // Eighteen nines are accepted and carried through without loss, while the nineteen nines two
    // rows down fail rather than wrap or clip.
    QTest::newRow("eighteen digits") << QByteArray("badge since 999999999999999999") << Command::Kind::BadgeSince
                                     << qint64(999999999999999999) << QString();
    QTest::newRow("off") << QByteArray("badge off") << Command::Kind::BadgeOff << qint64(0) << QString();
    QTest::newRow("nineteen digits") << QByteArray("badge since 9999999999999999999") << Command::Kind::Invalid
                                     << qint64(0) << badSince;
    // A sign of either kind fails, as does a fraction; the value is decimal digits only.
    QTest::newRow("negative") << QByteArray("badge since -5") << Command::Kind::Invalid << qint64(0) << badSince;
    QTest::newRow("plus") << QByteArray("badge since +5") << Command::Kind::Invalid << qint64(0) << badSince;
    QTest::newRow("no value") << QByteArray("badge since ") << Command::Kind::Invalid << qint64(0) << badSince;
    QTest::newRow("trailing space") << QByteArray("badge since 5 ") << Command::Kind::Invalid << qint64(0) << badSince;
    QTest::newRow("fraction") << QByteArray("badge since 5.5") << Command::Kind::Invalid << qint64(0) << badSince;
    QTest::newRow("on") << QByteArray("badge on") << Command::Kind::Invalid << qint64(0) << badBadge;
    QTest::newRow("alone") << QByteArray("badge") << Command::Kind::Invalid << qint64(0)
                           << QStringLiteral("unknown command badge");
}

// Same shape as parsesCommands, comparing the since field in place of alpha.
void tst_LockSurfaceLines::parsesBadgeCommands()
{
    QFETCH(QByteArray, line);
    QFETCH(Command::Kind, kind);
    QFETCH(qint64, since);
    QFETCH(QString, error);
    const Command command = LockSurfaceLines::parseCommand(std::string_view(line.constData(), line.size()));
    QCOMPARE(command.kind, kind);
    // since is cast to qint64 so that QCOMPARE compares values of one type whatever integer type
    // the field has.
    QCOMPARE(qint64(command.since), since);
    QCOMPARE(QString::fromStdString(command.error), error);
}

// The serial covers the whole unsigned 64-bit range; one past the largest value fails rather than
// wrapping round to 0.
void tst_LockSurfaceLines::parsesPings_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Command::Kind>("kind");
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<QString>("error");
    // The first row ties this parser to UnlockDialogChannel::encodePing: that output, less its
    // last byte, has to read back as Ping with serial 42, so a change to either side fails here.
    const QString badPing = QStringLiteral("ping wants a serial");
    // What the helper sends, read back.
    QTest::newRow("as the helper writes it") << UnlockDialogChannel::encodePing(42).chopped(1) << Command::Kind::Ping
                                             << quint64(42) << QString();
    QTest::newRow("largest serial") << QByteArray("ping 18446744073709551615") << Command::Kind::Ping
                                    << quint64(18446744073709551615ULL) << QString();
    QTest::newRow("over the largest") << QByteArray("ping 18446744073709551616") << Command::Kind::Invalid
                                      << quint64(0) << badPing;
    QTest::newRow("no serial") << QByteArray("ping ") << Command::Kind::Invalid << quint64(0) << badPing;
    QTest::newRow("negative") << QByteArray("ping -1") << Command::Kind::Invalid << quint64(0) << badPing;
    QTest::newRow("trailing space") << QByteArray("ping 1 ") << Command::Kind::Invalid << quint64(0) << badPing;
    QTest::newRow("alone") << QByteArray("ping") << Command::Kind::Invalid << quint64(0)
                           << QStringLiteral("unknown command ping");
}

// Same shape again, comparing the serial field.
void tst_LockSurfaceLines::parsesPings()
{
    QFETCH(QByteArray, line);
    QFETCH(Command::Kind, kind);
    QFETCH(quint64, serial);
    QFETCH(QString, error);
    const Command command = LockSurfaceLines::parseCommand(std::string_view(line.constData(), line.size()));
    QCOMPARE(command.kind, kind);
    QCOMPARE(quint64(command.serial), serial);
    QCOMPARE(QString::fromStdString(command.error), error);
}

// The expected byte is alpha times 255 rounded to the nearest whole number and held within 0 to
// 255. For example, 0.1 gives 25.5, which becomes 26. The last two rows show that values below 0
// and above 1 are clamped rather than wrapped.
void tst_LockSurfaceLines::alphaByte_data()
{
    QTest::addColumn<double>("alpha");
    QTest::addColumn<int>("byte");
    QTest::newRow("clear") << 0.0 << 0;
    QTest::newRow("10 %") << 0.1 << 26;
    // 76.5 rounds up, as the tests of the screen expect.
    QTest::newRow("30 %") << 0.3 << 77;
    QTest::newRow("opaque") << 1.0 << 255;
    QTest::newRow("below clear") << -0.5 << 0;
    QTest::newRow("beyond opaque") << 2.0 << 255;
}

void tst_LockSurfaceLines::alphaByte()
{
    QFETCH(double, alpha);
    QFETCH(int, byte);
    // The result is cast to int so that it compares with the int column whatever byte type
    // alphaByte returns.
    QCOMPARE(int(LockSurfaceLines::alphaByte(alpha)), byte);
}

// The appless main runs the tests with no application object, since the parser and alphaByte need
// neither a GUI nor an event loop.
QTEST_APPLESS_MAIN(tst_LockSurfaceLines)
#include "tst_locksurfacelines.moc"
