// The unlock dialog's messages to the helper: what each line means, what
// is refused, texts that could break a line, and a stream split anywhere.

#include "UnlockDialogChannel.h"

#include <QTest>

using namespace UnlockDialogChannel;

// Registers the optional types so they can be used as test data columns and fetched by QFETCH.
Q_DECLARE_METATYPE(std::optional<UnlockDialogChannel::Message>)
Q_DECLARE_METATYPE(std::optional<quint64>)

class TestUnlockDialogChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a received line, without its newline, with the message decode must give, or
    // with an empty optional where the line must be refused.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<std::optional<Message>>("expected");
        // An empty optional, the expected result for every line decode refuses.
        const std::optional<Message> refused;
        // Only a shown line carries a window number; the other kinds leave window at 0 and text
        // empty unless text follows the keyword.
        QTest::newRow("shown") << QByteArray("shown 41943047") << std::optional(Message{Kind::Shown, 41943047, {}});
        QTest::newRow("checking") << QByteArray("checking") << std::optional(Message{Kind::Checking, 0, {}});
        QTest::newRow("rejected with text") << QByteArray("rejected Authentication failure")
                                            << std::optional(Message{Kind::Rejected, 0, QStringLiteral("Authentication failure")});
        QTest::newRow("succeeded") << QByteArray("succeeded") << std::optional(Message{Kind::Succeeded, 0, {}});
        // The dash is a multi-byte UTF-8 character, so the text must come back decoded as UTF-8,
        // not byte by byte.
        QTest::newRow("failed, UTF-8 text") << QByteArray("failed Canceled by user — now")
                                            << std::optional(Message{Kind::Failed, 0, QStringLiteral("Canceled by user — now")});
        QTest::newRow("failed without text") << QByteArray("failed") << std::optional(Message{Kind::Failed, 0, {}});
        QTest::newRow("empty line") << QByteArray() << refused;
        QTest::newRow("unknown word") << QByteArray("password hunter2") << refused;
        // Keywords match only in lower case.
        QTest::newRow("keyword in other case") << QByteArray("SUCCEEDED") << refused;
        // Kinds without text take nothing after the keyword.
        QTest::newRow("succeeded with more") << QByteArray("succeeded yes") << refused;
        QTest::newRow("shown without a window") << QByteArray("shown") << refused;
        // A window of 0 is refused, while 0xffffffff round-trips below, so accepted windows run
        // from 1 to 4294967295.
        QTest::newRow("shown window 0") << QByteArray("shown 0") << refused;
        QTest::newRow("shown negative") << QByteArray("shown -5") << refused;
        QTest::newRow("shown with a sign") << QByteArray("shown +5") << refused;
        QTest::newRow("shown not a number") << QByteArray("shown 12ab") << refused;
        // 4294967296 is one past the largest quint32, so a window must fit in 32 bits.
        QTest::newRow("shown too large") << QByteArray("shown 4294967296") << refused;
        // The seven bytes of keyword and space plus maxLineBytes bytes of text exceed
        // maxLineBytes, so the whole line is refused, not cut.
        QTest::newRow("too long") << QByteArray("failed ") + QByteArray(maxLineBytes, 'x') << refused;
        // An alive line carries its serial in the fourth field; window stays 0 and text empty.
        QTest::newRow("alive") << QByteArray("alive 7") << std::optional(Message{Kind::Alive, 0, {}, 7});
        // Unlike a window, a serial of 0 is accepted.
        QTest::newRow("alive, serial 0") << QByteArray("alive 0") << std::optional(Message{Kind::Alive, 0, {}, 0});
        // 18446744073709551615 is the largest quint64 and is accepted; one more is refused below.
        QTest::newRow("alive, largest serial")
            << QByteArray("alive 18446744073709551615")
            << std::optional(Message{Kind::Alive, 0, {}, 18446744073709551615ULL});
        QTest::newRow("alive without a serial") << QByteArray("alive") << refused;
        QTest::newRow("alive, empty serial") << QByteArray("alive ") << refused;
        QTest::newRow("alive with a sign") << QByteArray("alive +7") << refused;
        // Exactly one space separates keyword and number; a second space makes the number invalid.
        QTest::newRow("alive, space before") << QByteArray("alive  7") << refused;
        QTest::newRow("alive, over the largest") << QByteArray("alive 18446744073709551616") << refused;
        QTest::newRow("alive with more") << QByteArray("alive 7 8") << refused;
        // The helper's line is not one the dialog may send back.
        QTest::newRow("ping") << QByteArray("ping 7") << refused;
    }
    void decoding()
    {
        QFETCH(QByteArray, line);
        QFETCH(std::optional<Message>, expected);
        QCOMPARE(decode(line), expected);
    }

    // Each row is a message that encode must turn into one newline-ended line, which decode must
    // read back as an equal message.
    void encodingRoundTrips_data()
    {
        // The kind is stored as int and cast back to Kind when the message is built.
        QTest::addColumn<int>("kind");
        QTest::addColumn<quint32>("window");
        QTest::addColumn<QString>("text");
        QTest::newRow("shown") << int(Kind::Shown) << quint32(0xffffffff) << QString();
        QTest::newRow("checking") << int(Kind::Checking) << quint32(0) << QString();
        QTest::newRow("rejected") << int(Kind::Rejected) << quint32(0) << QStringLiteral("Authentication failure");
        QTest::newRow("failed, empty text") << int(Kind::Failed) << quint32(0) << QString();
        QTest::newRow("succeeded") << int(Kind::Succeeded) << quint32(0) << QString();
    }
    // encode ends the line with exactly one newline, and decode takes a line without it, so the
    // newline is chopped before decoding.
    void encodingRoundTrips()
    {
        QFETCH(int, kind);
        QFETCH(quint32, window);
        QFETCH(QString, text);
        const Message message{Kind(kind), window, text};
        const QByteArray line = encode(message);
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        QCOMPARE(decode(line.chopped(1)), std::optional(message));
    }

    void aliveRoundTrips()
    {
        // 1, 4096 and the largest quint64 cover one digit, several digits and all twenty.
        for (const quint64 serial : {quint64(1), quint64(4096), quint64(18446744073709551615ULL)}) {
            const Message alive{Kind::Alive, 0, {}, serial};
            const QByteArray line = encode(alive);
            // The serial is written in plain decimal after a single space.
            QCOMPARE(line, "alive " + QByteArray::number(serial) + '\n');
            QCOMPARE(decode(line.chopped(1)), std::optional(alive));
        }
    }

    // decodePing gives the serial of the helper's ping line, or an empty optional unless the line
    // is exactly ping, one space and a decimal number.
    void pings_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<std::optional<quint64>>("serial");
        QTest::newRow("ping") << QByteArray("ping 3") << std::optional<quint64>(3);
        QTest::newRow("as encoded") << encodePing(123456789).chopped(1) << std::optional<quint64>(123456789);
        // encodePing ends its line with a newline, and decodePing does not strip it, so the
        // unchopped line is refused.
        QTest::newRow("with its newline") << encodePing(3) << std::optional<quint64>();
        QTest::newRow("no serial") << QByteArray("ping") << std::optional<quint64>();
        QTest::newRow("empty serial") << QByteArray("ping ") << std::optional<quint64>();
        QTest::newRow("letters") << QByteArray("ping x") << std::optional<quint64>();
        QTest::newRow("negative") << QByteArray("ping -3") << std::optional<quint64>();
        QTest::newRow("other case") << QByteArray("PING 3") << std::optional<quint64>();
        QTest::newRow("an answer") << QByteArray("alive 3") << std::optional<quint64>();
        // Twenty-one digits exceed the 20 digits of the largest quint64, so the number cannot fit.
        QTest::newRow("21 digits") << QByteArray("ping 100000000000000000000") << std::optional<quint64>();
    }
    void pings()
    {
        QFETCH(QByteArray, line);
        // QTEST fetches the serial column itself and compares it with the result.
        QTEST(decodePing(line), "serial");
    }

    void textsStayOnOneLine()
    {
        // A module's text may hold line breaks; one message is still one line.
        const QByteArray broken = encode(Message{Kind::Rejected, 0, QStringLiteral("first\nsecond\r\nthird")});
        // Each \n and each \r becomes one space, so the \r\n leaves two spaces between second and
        // third.
        QCOMPARE(broken, QByteArray("rejected first second  third\n"));
        // An over-long text is cut between characters, never inside one.
        const QString longText = QString(maxLineBytes, QChar(u'é'));
        const QByteArray cut = encode(Message{Kind::Failed, 0, longText});
        // The limit includes the trailing newline.
        QVERIFY(cut.size() <= maxLineBytes);
        const std::optional<Message> back = decode(cut.chopped(1));
        QVERIFY(back);
        // A cut inside é would leave a lone byte, which decodes to the replacement character.
        QVERIFY(!back->text.contains(QChar::ReplacementCharacter));
        // The kept text must be a prefix of the original, so the cut only drops characters from
        // the end.
        QVERIFY(longText.startsWith(back->text));
    }

    void readerSplitsAStreamAnywhere()
    {
        // Four messages encoded back to back, each ending in its own newline.
        const QByteArray stream = encode(Message{Kind::Shown, 7, {}}) + encode(Message{Kind::Checking, 0, {}})
            + encode(Message{Kind::Rejected, 0, QStringLiteral("no")}) + encode(Message{Kind::Succeeded, 0, {}});
        // Chunks of 1 and 3 bytes split lines inside keywords and between a line and its newline;
        // the whole stream is one chunk. mid returns a shorter last piece when a chunk runs past
        // the end.
        for (qsizetype chunk : {qsizetype(1), qsizetype(3), stream.size()}) {
            Reader reader;
            QList<Kind> kinds;
            for (qsizetype at = 0; at < stream.size(); at += chunk) {
                // append returns only the lines completed so far; a partial line stays buffered
                // until its newline arrives.
                for (const auto &message : reader.append(stream.mid(at, chunk))) {
                    QVERIFY(message);
                    kinds << message->kind;
                }
            }
            QCOMPARE(kinds, (QList<Kind>{Kind::Shown, Kind::Checking, Kind::Rejected, Kind::Succeeded}));
            QVERIFY(!reader.isBroken());
        }
    }

    void readerStopsAtTheFirstBadLine()
    {
        Reader reader;
        // The second line is refused: append returns the good first message and an empty optional
        // for the bad one, and it drops the third line.
        const auto messages = reader.append("checking\nnonsense\nsucceeded\n");
        QCOMPARE(messages.size(), size_t(2));
        QVERIFY(messages[0]);
        QVERIFY(!messages[1]);
        // isBroken stays set once a bad line has been seen.
        QVERIFY(reader.isBroken());
        // Nothing after a bad line is believed, not even a success.
        QVERIFY(reader.append("succeeded\n").empty());
    }

    void readerRefusesALineWithoutEnd()
    {
        Reader reader;
        // maxLineBytes - 1 bytes without a newline are held and give no result yet.
        QVERIFY(reader.append(QByteArray(maxLineBytes - 1, 'x')).empty());
        // One more byte makes maxLineBytes bytes with no newline, too long to become a line encode
        // could produce, so the reader reports a bad line and breaks.
        const auto messages = reader.append("x");
        QCOMPARE(messages.size(), size_t(1));
        QVERIFY(!messages[0]);
        QVERIFY(reader.isBroken());
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which is enough for the channel tests because
// they open no window.
QTEST_GUILESS_MAIN(TestUnlockDialogChannel)
#include "tst_unlockdialogchannel.moc"
