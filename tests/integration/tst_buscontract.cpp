// The method table in BusWireTypes.h against the introspection files in
// shared/dbus, and the listener and the app object on a private bus against
// the same files: each method of a file is answered with the file's reply
// signature, and each object introspects as its file.

#include "BusWireTypes.h"
#include "Constants.h"
#include "FakeLockComponents.h"
#include "HelperBusClient.h"
#include "HelperBusListener.h"
#include "HelperDelegate.h"
#include "TestSession.h"

#include <QDBusPendingCall>
#include <QFile>
#include <QMap>
#include <QTest>
#include <QXmlStreamReader>

#include <set>

namespace {

// The signatures of one method, its in arguments and its out arguments each concatenated in
// document order, e.g. in arguments "s" and "b" give "sb"; a method without arguments keeps two
// empty strings.
struct FileMethod {
    QString arguments;
    QString reply;
};
using FileMethods = QMap<QString, FileMethod>;

// Both interface names come from the constants the objects themselves use, so the files looked up
// are the ones the objects serve.
const QString helperInterface = QString::fromLatin1(PVBus::helperInterface);
const QString appInterface = QString::fromLatin1(PVBus::appInterface);

// The compiled-in copy of shared/dbus/<interface>.xml, which the objects serve.
QString fileName(const QString &interface)
{
    // The resource file and the interface share a name, so the interface name alone locates its
    // introspection document.
    return interface + QStringLiteral(".xml");
}

// The methods of interface in an introspection document, each with the
// signatures of its in and out arguments; empty with a reason in error when
// the document is unreadable or lacks the interface.
FileMethods methodsIn(const QString &xml, const QString &interface, QString *error)
{
    // Every element is read, so the document may declare other interfaces besides the one wanted.
    QXmlStreamReader reader(xml);
    FileMethods methods;
    bool found = false;
    QString current; // the interface being read
    QString method;
    while (!reader.atEnd()) {
        reader.readNext();
        // The attributes are read on each token; they are only used on start elements, where they
        // hold name, direction and type.
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface")) {
            current = attributes.value(QLatin1String("name")).toString();
            // Once the wanted interface has been seen, found stays true for the rest of the
            // document.
            found = found || current == interface;
        } else if (reader.isEndElement() && reader.name() == QLatin1String("interface")) {
            // Clearing on the end tag means elements after the interface closes fall into the skip
            // branch below.
            current.clear();
        } else if (current != interface) {
            // Nothing outside the wanted interface, whether its methods, properties or signals, is
            // recorded.
            continue;
        } else if (reader.isStartElement() && reader.name() == QLatin1String("method")) {
            method = attributes.value(QLatin1String("name")).toString();
            // Inserted on the start tag, so a method without any arg elements still gets an entry
            // with empty signatures.
            methods.insert(method, {});
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            // An arg seen after the method closes (for instance a signal's) is ignored by the
            // empty-method check below.
            method.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg") && !method.isEmpty()) {
            // A method argument without a direction is an in argument.
            FileMethod &signatures = methods[method];
            (attributes.value(QLatin1String("direction")) == QLatin1String("out") ? signatures.reply : signatures.arguments)
                += attributes.value(QLatin1String("type"));
        }
    }
    if (reader.hasError())
        *error = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
    else if (!found)
        *error = QStringLiteral("no interface %1").arg(interface);
    // Results are returned only when error is still empty, so callers must pass an empty string;
    // any parse error or a missing interface discards what was read.
    return error->isEmpty() ? methods : FileMethods{};
}

FileMethods methodsInFile(const QString &interface, QString *error)
{
    // Reads the document compiled into the resources and not the copy on disk, so this test
    // compares what the objects actually serve.
    QFile file(QStringLiteral(":/dbus/dbus/") + fileName(interface));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    return methodsIn(QString::fromUtf8(file.readAll()), interface, error);
}

// One line a method, to compare two descriptions and see what differs.
QStringList describe(const FileMethods &methods)
{
    // QMap iterates by key, so the lines come out sorted by method name and two descriptions
    // compare equal regardless of the documents' method order.
    QStringList lines;
    for (auto method = methods.cbegin(); method != methods.cend(); ++method)
        lines << QStringLiteral("%1(%2) -> %3").arg(method.key(), method->arguments, method->reply);
    return lines;
}

// Arguments of the given signature; a type without a sample value here
// makes the signature unusable, named in unknown.
QVariantList sampleArguments(const QString &signature, QString *unknown)
{
    // Only these five types can be sent; a method taking anything else fails its test with the
    // type named.
    static const QHash<QString, QVariant> samples = {
        {QStringLiteral("b"), false},
        {QStringLiteral("s"), QString()},
        {QStringLiteral("ay"), QByteArray()},
        {QStringLiteral("as"), QStringList()},
        {QStringLiteral("ad"), QVariant::fromValue(QList<double>())},
    };
    QVariantList values;
    // Each complete type is a run of 'a' plus the one character after it, e.g. "asb": begin 0
    // stops at 's' giving "as", then begin 2 gives "b".
    for (qsizetype begin = 0; begin < signature.size();) {
        qsizetype end = begin;
        // The size()-1 bound keeps a trailing lone 'a' from running past the end; it becomes a
        // type "a" of its own and is reported as unknown.
        while (end < signature.size() - 1 && signature.at(end) == QLatin1Char('a'))
            ++end;
        // Struct and dict types are not parsed: "a{sv}" yields "a{", which has no sample and ends
        // the parse.
        const QString type = signature.mid(begin, end + 1 - begin);
        if (!samples.contains(type)) {
            *unknown = type;
            return {};
        }
        values << samples.value(type);
        begin = end + 1;
    }
    return values;
}

// Waits without blocking the main thread, where the listener works.
QDBusMessage await(QDBusPendingCall call)
{
    // Polls for up to 500 times 10 ms, about five seconds; qWait keeps processing events, so the
    // listener on this thread can answer the call.
    for (int i = 0; i < 500 && !call.isFinished(); ++i)
        QTest::qWait(10);
    return call.reply();
}

} // namespace

// Both objects run in this process on one private bus: the helper's listener on one connection,
// the app's client on another, each calling the other through the bus.
class TestBusContract : public QObject {
    Q_OBJECT

private:
    // Filled once in initTestCase; the data functions build their rows from it, so those rows
    // depend on the files having been read.
    QMap<QString, FileMethods> files; // by interface
    std::unique_ptr<TestSession> session;
    // Optional so the fakes are built only after the session is valid; the delegate takes what
    // they release.
    std::optional<FakeLockComponents> fakes;
    std::unique_ptr<HelperDelegate> delegate;
    // Holds no bus until initTestCase assigns the connection named "helper".
    QDBusConnection helperBus{QString()};
    std::unique_ptr<HelperBusListener> listener;
    QDBusConnection appBus{QString()};
    std::unique_ptr<HelperBusClient> app;
    // Receives the calls made on the app's exported interface, so the app object has something to
    // answer with.
    RecordingAppConnection sink;

    // A call of member of memberInterface to the object serving interface.
    QDBusMessage callTo(const QString &interface, const QString &member, const QString &memberInterface) const
    {
        // The helper is addressed by its well-known service name, the app by its connection's
        // unique name, each at its own object path.
        return interface == helperInterface
                   ? QDBusMessage::createMethodCall(QString::fromLatin1(PVConstants::helperMachServiceName),
                                                    QString::fromLatin1(PVBus::helperObjectPath), memberInterface, member)
                   : QDBusMessage::createMethodCall(appBus.baseService(), QString::fromLatin1(PVBus::appObjectPath),
                                                    memberInterface, member);
    }
    // The connection that object admits calls from: the app calls the
    // helper, and only the helper the app.
    QDBusConnection callerOf(const QString &interface) const { return interface == helperInterface ? appBus : helperBus; }

    // One row a method, from the files and, when given, the table too.
    void addRowPerMethod(bool withTable)
    {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("member");
        // A set both drops duplicates between files and table and orders the rows by interface,
        // then member.
        std::set<std::pair<QString, QString>> methods;
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            for (const QString &member : file->keys())
                methods.insert({file.key(), member});
        }
        // A method only in the table still gets a row, so tableMatchesTheFiles can report it; the
        // call test leaves these out because the files give no signatures to call them with.
        if (withTable) {
            for (const BusMethod &method : busMethods)
                methods.insert({QString::fromLatin1(method.interface), QString::fromLatin1(method.member)});
        }
        for (const auto &[interface, member] : methods)
            QTest::addRow("%s", qPrintable(member)) << interface << member;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const QString &interface : {helperInterface, appInterface}) {
            QString error;
            files.insert(interface, methodsInFile(interface, &error));
            QVERIFY2(error.isEmpty(), qPrintable(fileName(interface) + QStringLiteral(": ") + error));
        }

        // The helper's connection and listener are set up before the app connects, since
        // connectToHelper needs the listener answering.
        session = TestSession::busOnly();
        QVERIFY2(session->isValid(), qPrintable(session->error()));
        fakes.emplace();
        delegate = std::make_unique<HelperDelegate>(fakes->release());
        helperBus = session->connect(QStringLiteral("helper"));
        // Admits any peer, so calls from either test connection reach the objects.
        const auto admitEveryone = [](const QString &) { return PVIdentity::PeerCheck{true, {}}; };
        listener = std::make_unique<HelperBusListener>(*delegate, helperBus, admitEveryone);
        QString error;
        // The listener must report Listening; otherwise the helper object is not served and each
        // later call would fail.
        QCOMPARE(listener->resume(&error), HelperBusListener::ResumeResult::Listening);
        appBus = session->connect(QStringLiteral("app"));
        app = std::make_unique<HelperBusClient>(appBus, admitEveryone);
        QVERIFY2(app->connectToHelper(&error), qPrintable(error));
        // Exports the app's object, with sink behind it, so the helper's connection can call and
        // introspect it.
        QVERIFY2(app->exportAppInterface(&sink, &error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // Each object is dropped before the connection it uses is disconnected, and the session
        // last, in reverse order of set-up.
        app.reset();
        QDBusConnection::disconnectFromBus(appBus.name());
        listener.reset();
        delegate.reset();
        QDBusConnection::disconnectFromBus(helperBus.name());
        session.reset();
    }

    void tableMatchesTheFiles_data() { addRowPerMethod(true); }

    void tableMatchesTheFiles()
    {
        QFETCH(QString, interface);
        QFETCH(QString, member);
        const QString file = fileName(interface);
        QVERIFY2(files.contains(interface),
                 qPrintable(QStringLiteral("the table names %1, which has no introspection file").arg(interface)));
        // The table is keyed by a Latin-1 interface name and the member name; a null result means
        // the table lacks the method.
        const BusMethod *inTable = BusWire::method(interface.toLatin1().constData(), member);
        const auto inFile = files.value(interface).constFind(member);
        QVERIFY2(inTable, qPrintable(QStringLiteral("%1 lists %2, the table in BusWireTypes.h does not").arg(file, member)));
        QVERIFY2(inFile != files.value(interface).constEnd(),
                 qPrintable(QStringLiteral("the table in BusWireTypes.h lists %1, %2 does not").arg(member, file)));
        // Signatures are compared as whole strings, so argument order and count must match
        // exactly.
        QVERIFY2(inFile->arguments == QLatin1String(inTable->arguments),
                 qPrintable(QStringLiteral("%1 takes \"%2\" in %3 but \"%4\" in the table")
                                .arg(member, inFile->arguments, file, QLatin1String(inTable->arguments))));
        QVERIFY2(inFile->reply == QLatin1String(inTable->reply),
                 qPrintable(QStringLiteral("%1 answers \"%2\" in %3 but \"%4\" in the table")
                                .arg(member, inFile->reply, file, QLatin1String(inTable->reply))));
    }

    // One row per interface whose file was read.
    void objectsIntrospectAsTheFiles_data()
    {
        QTest::addColumn<QString>("interface");
        for (const QString &interface : files.keys())
            QTest::addRow("%s", qPrintable(interface)) << interface;
    }

    void objectsIntrospectAsTheFiles()
    {
        QFETCH(QString, interface);
        const QDBusMessage introspect =
            callTo(interface, QStringLiteral("Introspect"), QStringLiteral("org.freedesktop.DBus.Introspectable"));
        // Sent from the connection the object admits, so the reply reflects what the object serves
        // to its real caller.
        const QDBusMessage reply = await(callerOf(interface).asyncCall(introspect));
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QString error;
        // The served document goes through the same parser as the files, so formatting differences
        // do not matter, only methods and signatures.
        const FileMethods served = methodsIn(reply.arguments().value(0).toString(), interface, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Comparing line lists shows which method differs in the failure output.
        QCOMPARE(describe(served), describe(files.value(interface)));
    }

    void everyMethodIsAnsweredWithTheFilesReply_data() { addRowPerMethod(false); }

    void everyMethodIsAnsweredWithTheFilesReply()
    {
        QFETCH(QString, interface);
        QFETCH(QString, member);
        // Rows come from the files only, so the method is always found here.
        const FileMethod method = files.value(interface).value(member);
        QString unknown;
        // Sample values are defaults (false, empty strings and lists); the check is on the reply's
        // signature, not on what the reply says.
        const QVariantList arguments = sampleArguments(method.arguments, &unknown);
        QVERIFY2(unknown.isEmpty(), qPrintable(QStringLiteral("no sample value of type \"%1\"").arg(unknown)));
        QDBusMessage call = callTo(interface, member, interface);
        call.setArguments(arguments);
        // An error reply fails the row with its message, so each method must accept the sample
        // values.
        const QDBusMessage reply = await(callerOf(interface).asyncCall(call));
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // The reply's signature must equal the file's out arguments concatenated; a method with no
        // out arguments must answer with an empty signature.
        QCOMPARE(reply.signature(), method.reply);
    }
};

// A QCoreApplication event loop is all the bus connections and qWait need.
QTEST_GUILESS_MAIN(TestBusContract)
#include "tst_buscontract.moc"
