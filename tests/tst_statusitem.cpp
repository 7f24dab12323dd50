// The status item on a private D-Bus session: its StatusNotifierItem as a panel (host) sees it,
// its dbusmenu, and the choice of backend as a StatusNotifierWatcher comes and goes.
#include "platform/linux/ChartIcon.h"
#include "platform/linux/DBusTypes.h"
#include "platform/linux/StatusItem.h"
#include "platform/linux/StatusNotifierItem.h"
#include "support/Fixtures.h"
#include "support/TestWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QPainter>
#include <QSvgRenderer>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// These names are part of the bus protocol that panels look up, so a changed letter here makes the
// calls miss the item. The menu's own path, "/MenuBar", is written out where it is used and has to
// equal the item's Menu property.
const QString kSniInterface = u"org.kde.StatusNotifierItem"_s;
const QString kSniPath = u"/StatusNotifierItem"_s;
const QString kMenuInterface = u"com.canonical.dbusmenu"_s;
const QString kPropertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const QString kWatcherService = u"org.kde.StatusNotifierWatcher"_s;

// A connection of its own per participant, as on a real desktop: the item, the watcher and the
// panel each have a unique name. Every call is asynchronous, so no participant waits on another
// one that lives on the same thread.
QDBusConnection openBus(const QString &name)
{
    // Qt keeps the connection registered under `name` after the returned handle is gone, so
    // `QDBusConnection(name)` finds it again until disconnectFromBus. Asking twice for the same
    // name gives the same connection, not a second participant.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

} // namespace

// Counts the messages of vantelo.platform and hands every message on to the test's own handler
// (which fails on the unexpected ones), for as long as it lives.
class PlatformWarnings
{
public:
    // One instance at a time: a nested one would get `handle` back as the previous handler and
    // then forward each message to itself without end. The count is static, so it starts from zero
    // here for every instance.
    PlatformWarnings()
    {
        s_count = 0;
        s_previous = qInstallMessageHandler(&PlatformWarnings::handle);
    }
    ~PlatformWarnings() { qInstallMessageHandler(s_previous); }
    // A copy's destructor would put the old handler back while the first object is still meant to
    // be counting.
    PlatformWarnings(const PlatformWarnings &) = delete;
    PlatformWarnings &operator=(const PlatformWarnings &) = delete;
    int count() const { return s_count; }

private:
    // A Qt message handler is a plain function without an object to go with it, which is why the
    // method and both fields below are static.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // The category may be null, so that is tested first. The type is not looked at: a debug
        // message of this category counts just like a warning, provided the filter rules let it
        // through.
        if (context.category && qstrcmp(context.category, "vantelo.platform") == 0)
            ++s_count;
        // QTest's own handler is the one that applies ignoreMessage and failOnWarning. If the
        // message were not passed on, expected warnings would be reported as never received and
        // unexpected ones would go unnoticed.
        s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_count = 0;
};

// Records the signals a panel listens to.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    // One {label, guide} pair per signal, in order of arrival, so a test can check both how often
    // the label was announced and what it said last.
    QList<QStringList> labels;
    int newTitle = 0;
    int newToolTip = 0;
    int newIcon = 0;
    // One list per signal received, not one per entry: two signals with one entry each make two
    // lists of one.
    QList<DBusMenuItemList> updatedProperties;

public slots:
    void onLabel(const QString &label, const QString &guide) { labels.append({label, guide}); }
    void onNewTitle() { ++newTitle; }
    void onNewToolTip() { ++newToolTip; }
    void onNewIcon() { ++newIcon; }
    // Taking the whole message leaves the unpacking to this slot: the entries arrive as a raw
    // D-Bus argument and become DBusMenuItemList only through qdbus_cast. Only the first argument,
    // the changed properties, is kept; if it is absent the recorded list is empty.
    void onItemsPropertiesUpdated(const QDBusMessage &message)
    {
        updatedProperties.append(qdbus_cast<DBusMenuItemList>(message.arguments().value(0)));
    }
};

// Each test makes its own StatusItem and looks at it from the other side of the bus, through the
// connection named m_hostName. Item, watcher and panel share this one thread, so a test has to let
// the event loop run (call(), QTRY_*, QSignalSpy::wait) before the others can react. Blocking
// calls go to the bus daemon only, which is another process.
class TestStatusItem : public QObject
{
    Q_OBJECT

private:
    Fixtures::Environment m_env;
    QString m_hostName = u"test-host"_s;

    // Looks the connection up by name on each use. It is the live one only between initTestCase,
    // which opens it, and cleanupTestCase, which closes it; outside that span the result is an
    // unconnected QDBusConnection.
    QDBusConnection host() const { return QDBusConnection(m_hostName); }

    // A method call from the panel; the reply (or error) once it has arrived.
    QDBusMessage call(const QDBusMessage &message)
    {
        // A blocking call would hold up the very thread that has to answer it. The asynchronous
        // call returns at once, and the wait below runs the event loop in which the item or the
        // watcher handles the message.
        QDBusPendingCallWatcher watcher(host().asyncCall(message, 10000));
        // A call that has already ended, for instance because it could not be sent, needs no
        // waiting. Otherwise the wait has the same 10 s limit as the call; a reply still
        // outstanding after it comes back as an invalid message, which the tests' comparisons with
        // ReplyMessage reject.
        if (!watcher.isFinished()) {
            QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
            finished.wait(10000);
        }
        return watcher.reply();
    }

    // The C++ types in `arguments` decide the D-Bus signature: {5, 5} goes out as "ii", while a
    // timestamp must be written 0u to go out as "u". A wrong type makes the call fail to match the
    // method.
    QDBusMessage callItem(const StatusItem &item, const QString &path, const QString &interface,
                          const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(item.serviceName(), path, interface, method);
        message.setArguments(arguments);
        return call(message);
    }

    QVariant property(const StatusItem &item, const QString &path, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = callItem(item, path, kPropertiesInterface, u"Get"_s, {interface, name});
        // A failed read logs a warning, and init() makes such a warning fail the test, so the
        // invalid value returned here does not pass silently as an empty property.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning("Get %s failed: %s", qPrintable(name), qPrintable(reply.errorMessage()));
            return {};
        }
        // Get answers with a variant around the value, so there is one layer to take off before
        // the value has its own type.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    bool isOnBus(const QString &service) { return host().interface()->isServiceRegistered(service).value(); }

    // Gives the D-Bus signature a value arrived with. Structures and arrays of them stay a raw
    // QDBusArgument until they are cast, and that argument knows its signature, such as
    // "(sa(iiay)ss)" for the tool tip. Simple values are already Qt types and are mapped back:
    // QString to "s", uint to "u", QDBusObjectPath to "o".
    static QString signatureOf(const QVariant &value)
    {
        if (value.canConvert<QDBusArgument>() && value.metaType() == QMetaType::fromType<QDBusArgument>())
            return value.value<QDBusArgument>().currentSignature();
        return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
    }

    // Asks for the menu as a panel does. Parent 0 is the root, depth -1 means all levels, and an
    // empty `names` asks for all properties. On failure the result is a default item and `error`,
    // if given, receives the D-Bus error name; on success `error` is left untouched.
    DBusMenuLayoutItem layout(const StatusItem &item, int parent, int depth, const QStringList &names,
                              QString *error = nullptr)
    {
        const QDBusMessage reply = callItem(item, u"/MenuBar"_s, kMenuInterface, u"GetLayout"_s,
                                            {parent, depth, names});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            if (error)
                *error = reply.errorName();
            return {};
        }
        // The reply's argument 0 is the layout's revision number; the tree itself is argument 1.
        return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().value(1));
    }

    // Waits until the panel's requests so far have reached the bus daemon: a signal subscription
    // made before then is in force for everything the item sends afterwards.
    void syncWithBus() { host().interface()->isServiceRegistered(kWatcherService); }

private slots:
    void initTestCase()
    {
        // The casts to the item's structures and typeToSignature work only for registered types,
        // so this comes before the first call.
        registerDBusTypes();
        // The handle returned here is dropped, but the connection stays open under m_hostName,
        // where host() finds it.
        QVERIFY2(openBus(m_hostName).isConnected(), "no D-Bus session bus: run the test inside dbus-run-session");
        // A watcher already on this bus would take the item in tests that expect the backend None,
        // so the run stops here if there is one.
        QVERIFY(!isOnBus(kWatcherService));
    }

    void cleanupTestCase() { QDBusConnection::disconnectFromBus(m_hostName); }

    // Any warning fails the test, except the offscreen platform's notes that it cannot raise a
    // window or grab the keyboard for the context menu.
    void init()
    {
        // The pattern is a negative lookahead: it matches every warning whose whole text is not
        // one of the three notes. It is set before each test because QTest drops it when a test
        // function ends. A warning announced through ignoreMessage is consumed first and does not
        // fail the test.
        QTest::failOnWarning(QRegularExpression(
            u"^(?!This plugin does not support (raise\\(\\)|grabbing the keyboard|grabbing the mouse)$)"_s));
    }

    // Offscreen there is no classic tray either.
    void noWatcherMeansNoStatusArea()
    {
        StatusItem item;
        // Compared without waiting: the constructor has to settle the backend itself, before the
        // event loop runs again.
        QCOMPARE(item.backend(), StatusItem::Backend::None);
        // Still exported, ready for a watcher that comes later.
        QVERIFY(isOnBus(item.serviceName()));
    }

    void registersWithTheWatcher()
    {
        // The watcher is on the bus before the item is made, so the item finds it while being
        // constructed. The spy is attached after that, and its zero count at the end shows that
        // the accepted registration did not change the backend a second time.
        TestWatcher watcher;
        QVERIFY(watcher.start());
        StatusItem item;
        QSignalSpy backendChanged(&item, &StatusItem::backendChanged);

        QCOMPARE(item.backend(), StatusItem::Backend::StatusNotifier);
        // Announced by the unique name of its own connection, which also owns the item's
        // well-known name.
        QTRY_COMPARE(watcher.services, QStringList{item.registeredName()});
        QCOMPARE(item.registeredName(), QDBusConnection(item.connectionName()).baseService());
        const QRegularExpression name(u"^org\\.kde\\.StatusNotifierItem-%1-\\d+$"_s.arg(QCoreApplication::applicationPid()));
        QVERIFY2(name.match(item.serviceName()).hasMatch(), qPrintable(item.serviceName()));
        // Asks the bus daemon who owns the well-known name instead of trusting the item's own
        // account. Both names have to lead to the same connection, since the watcher is told one
        // and the panel calls use the other.
        QCOMPARE(host().interface()->serviceOwner(item.serviceName()).value(), item.registeredName());
        QCOMPARE(backendChanged.count(), 0);
    }

    // The watcher's list names an item the way the watcher likes: the name alone (waybar), with
    // the object path after "/" (KDE) or after "@" (GNOME's AppIndicator extension).
    void watcherEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("forItem");
        QTest::newRow("the name") << u":1.42"_s << true;
        QTest::newRow("KDE's form") << u":1.42/StatusNotifierItem"_s << true;
        QTest::newRow("GNOME's form") << u":1.42@/StatusNotifierItem"_s << true;
        // ":1.42" is also the beginning of ":1.421", so comparing beginnings is not enough: the
        // name has to end there or be followed by "/" or "@".
        QTest::newRow("a longer name") << u":1.421"_s << false;
        QTest::newRow("a longer name in KDE's form") << u":1.420/StatusNotifierItem"_s << false;
        QTest::newRow("another item") << u":1.7@/StatusNotifierItem"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void watcherEntries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, forItem);
        QCOMPARE(StatusNotifierItem::isEntryFor(entry, u":1.42"_s), forItem);
        // An item without a name of its own matches nothing, not even the empty entry, where both
        // strings are equal.
        QVERIFY(!StatusNotifierItem::isEntryFor(entry, QString()));
    }

    // A watcher that accepts the item but does not list it a moment later, or lets it go later,
    // gets it announced again, a bounded number of times, each time said on vantelo.platform.
    void announcesAgainWhenNotKept_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("announcements");
        QTest::addColumn<QStringList>("warnings");
        const QString again = u"%1: announcing it again (%2 of 3)"_s;
        const QString notListed = u"the watcher does not list the status item"_s;
        // The first announcement is not a repeat: 1 + 3 repeats = 4 announcements. The warnings
        // are also four, one per repeat and a last one for giving up. In the other row one loss
        // leads to one repeat, hence 2 announcements and 1 warning.
        QTest::newRow("never listed") << false << 4
                                      << QStringList{again.arg(notListed).arg(1), again.arg(notListed).arg(2),
                                                     again.arg(notListed).arg(3),
                                                     notListed + u"; announced 3 times again already, the item stays as it is"_s};
        QTest::newRow("listed, then let go") << true << 2
                                             << QStringList{again.arg(u"the watcher let the status item go"_s).arg(1)};
    }

    void announcesAgainWhenNotKept()
    {
        QFETCH(bool, listed);
        QFETCH(int, announcements);
        QFETCH(QStringList, warnings);
        QLoggingCategory::setFilterRules(u"vantelo.platform.warning=true"_s);
        // A guard, because a failing QCOMPARE returns from the middle of the test and the rule
        // would otherwise stay on for the tests after it.
        const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        // Declared before the watcher and the item, so it is destroyed after them and still
        // handles what they log while going away.
        PlatformWarnings said;
        // Each call covers one occurrence. A warning that never comes fails the test, and one more
        // than listed is caught by the rule set in init().
        for (const QString &warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

        TestWatcher watcher(listed ? TestWatcher::Answer::Keep : TestWatcher::Answer::Forget);
        QVERIFY(watcher.start());
        StatusItem item(50);
        QTRY_COMPARE(watcher.services.size(), 1);
        // Letting the item go before it has read the list would turn this into the "never listed"
        // case. The first reading shows that it has found itself there.
        if (listed) {
            QTRY_COMPARE(watcher.listReadings, 1); // it looked, found itself, and stays
            watcher.letGo(item.registeredName());
        }
        QTRY_COMPARE(watcher.services.size(), announcements);
        // In the "never listed" row the fourth warning is the one for giving up, so once it is
        // counted no further announcement is due and the exact comparison below is final.
        QTRY_COMPARE(said.count(), warnings.size());
        QCOMPARE(watcher.services, QStringList(announcements, item.registeredName()));
        QCOMPARE(item.backend(), StatusItem::Backend::StatusNotifier);
        // Announced twice, listed once: the second announcement replaces the entry that was let go
        // and leaves no duplicate.
        if (listed)
            QCOMPARE(watcher.registeredItems(), QStringList{item.registeredName()});
    }

    // "Let go" counts only from the watcher that accepted the item, not from another program
    // sending the same signal.
    void letGoFromAnotherSenderIsIgnored()
    {
        TestWatcher watcher(TestWatcher::Answer::Keep);
        QVERIFY(watcher.start());
        StatusItem item(50);
        QTRY_COMPARE(watcher.services.size(), 1);
        QTRY_COMPARE(watcher.listReadings, 1);

        // Path, interface, signal name and argument are those of a real "let go"; the one
        // difference is the unique name of the sender, which the bus daemon fills in.
        QDBusMessage impostor = QDBusMessage::createSignal(u"/StatusNotifierWatcher"_s, u"org.kde.StatusNotifierWatcher"_s,
                                                           u"StatusNotifierItemUnregistered"_s);
        impostor << item.registeredName();
        QVERIFY(host().send(impostor));
        // The item has read the signal once it answers a call sent after it; an announcement made
        // for it would reach the watcher before the watcher answers a call sent after that.
        QCOMPARE(property(item, kSniPath, kSniInterface, u"Id"_s).toString(), u"app.vantelo.Vantelo"_s);
        QDBusMessage list = QDBusMessage::createMethodCall(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s,
                                                           kPropertiesInterface, u"Get"_s);
        list << u"org.kde.StatusNotifierWatcher"_s << u"RegisteredStatusNotifierItems"_s;
        QCOMPARE(call(list).type(), QDBusMessage::ReplyMessage);
        // Compared at once and not with QTRY: a wait for "still 1" would succeed immediately and
        // prove nothing. The two answered calls above are what shows that no announcement is under
        // way.
        QCOMPARE(watcher.services.size(), 1);
        QCOMPARE(watcher.registeredItems(), QStringList{item.registeredName()});
    }

    // Another watcher taking over the name in one hand-over (a shell replacing its watcher) gets
    // the item announced too, and a fresh count of announcements.
    void announcesToAWatcherThatTakesOver()
    {
        TestWatcher first;
        QVERIFY(first.start());
        StatusItem item(50);
        QTRY_COMPARE(first.services.size(), 1);
        QSignalSpy backendChanged(&item, &StatusItem::backendChanged);

        TestWatcher second;
        // The name passes straight from one owner to the other, with no moment in which nobody
        // owns it. The item therefore has to notice the change of owner, not just the name
        // appearing or disappearing.
        QVERIFY(second.start(/*takeOver=*/true));
        QTRY_COMPARE(second.services, QStringList{item.registeredName()});
        QTRY_COMPARE(second.listReadings, 1);
        QCOMPARE(first.services.size(), 1);
        QCOMPARE(item.backend(), StatusItem::Backend::StatusNotifier);
        // The item must not drop to None and back during the hand-over, since that would show as
        // two changes here.
        QCOMPARE(backendChanged.count(), 0);
    }

    void itemLeavesTheBusWithItsObject()
    {
        QString service;
        {
            StatusItem item;
            // The name is copied because it is needed after the item is gone. The wait below
            // allows for the bus daemon hearing of the release a little later than the destructor
            // returns.
            service = item.serviceName();
            QVERIFY(isOnBus(service));
        }
        QTRY_VERIFY(!isOnBus(service));
    }

    void properties_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QVariant>("value"); // invalid: checked by its own test

        // Without the leading space that the test puts into setTitle: what is published is the
        // trimmed title, so this value also checks the trimming.
        const QString label = u"1,55 млн ₽"_s;
        QTest::newRow("Id") << u"Id"_s << u"s"_s << QVariant(u"app.vantelo.Vantelo"_s);
        QTest::newRow("Category") << u"Category"_s << u"s"_s << QVariant(u"ApplicationStatus"_s);
        QTest::newRow("Status") << u"Status"_s << u"s"_s << QVariant(u"Active"_s);
        QTest::newRow("Title") << u"Title"_s << u"s"_s << QVariant(label);
        QTest::newRow("label") << u"XAyatanaLabel"_s << u"s"_s << QVariant(label);
        QTest::newRow("label guide") << u"XAyatanaLabelGuide"_s << u"s"_s << QVariant(label);
        // The value is 0u and WindowId's below is 0, because the protocol types differ, "u" and
        // "i". The signature column is what tells them apart on the bus.
        QTest::newRow("ordering index") << u"XAyatanaOrderingIndex"_s << u"u"_s << QVariant(0u);
        QTest::newRow("WindowId") << u"WindowId"_s << u"i"_s << QVariant(0);
        QTest::newRow("ItemIsMenu") << u"ItemIsMenu"_s << u"b"_s << QVariant(false);
        QTest::newRow("Menu") << u"Menu"_s << u"o"_s << QVariant::fromValue(QDBusObjectPath(u"/MenuBar"_s));
        QTest::newRow("IconName") << u"IconName"_s << u"s"_s << QVariant(u"vantelo-chart-symbolic"_s);
        QTest::newRow("IconThemePath") << u"IconThemePath"_s << u"s"_s << QVariant(); // its own test
        QTest::newRow("IconAccessibleDesc") << u"IconAccessibleDesc"_s << u"s"_s << QVariant(u"Инвестиции"_s);
        QTest::newRow("AttentionIconName") << u"AttentionIconName"_s << u"s"_s << QVariant(QString());
        QTest::newRow("OverlayIconName") << u"OverlayIconName"_s << u"s"_s << QVariant(QString());
        QTest::newRow("IconPixmap") << u"IconPixmap"_s << u"a(iiay)"_s << QVariant();
        QTest::newRow("ToolTip") << u"ToolTip"_s << u"(sa(iiay)ss)"_s << QVariant();
    }

    // The symbol as a symbolic SVG in the folder the item names, so hosts can tint it.
    void symbolicIconForHosts()
    {
        StatusItem item;
        const QString folder = property(item, kSniPath, kSniInterface, u"IconThemePath"_s).toString();
        QVERIFY(!folder.isEmpty());
        // The same symbol is expected in two places: directly in the folder, for a host that opens
        // the file there, and in a hicolor tree, for one that treats the folder as the root of an
        // icon theme.
        const QStringList files{QString(folder + u"/vantelo-chart-symbolic.svg"_s),
                                QString(folder + u"/hicolor/scalable/status/vantelo-chart-symbolic.svg"_s)};
        QVERIFY(folder.startsWith(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"))));
        for (const QString &path : files) {
            QSvgRenderer renderer(path);
            QVERIFY2(renderer.isValid(), qPrintable(path));
            QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            renderer.render(&painter);
            painter.end();
            int opaque = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 128;
            // Of 32 × 32 = 1024 pixels, between 61 and 399 may be more than half opaque, roughly 6
            // to 39 percent. An empty drawing falls below that range and a filled square above it.
            QVERIFY2(opaque > 60 && opaque < 400, qPrintable(QString::number(opaque))); // lines, not a block
        }
    }

    // What a panel reads, one property at a time and all at once, with the D-Bus types the
    // hosts' own interface descriptions expect.
    void properties()
    {
        QFETCH(QString, name);
        QFETCH(QString, signature);
        QFETCH(QVariant, value);

        StatusItem item;
        item.setTitle(u" 1,55 млн ₽"_s);
        item.setAccessibleDescription(u"Инвестиции"_s);

        const QVariant single = property(item, kSniPath, kSniInterface, name);
        QCOMPARE(signatureOf(single), signature);

        // Read a second time through GetAll, since a host may use either call and both have to
        // give the same type and value. The entries of the map keep their raw D-Bus arguments, so
        // signatureOf works on them as it does on a single value.
        const QDBusMessage reply = callItem(item, kSniPath, kPropertiesInterface, u"GetAll"_s, {kSniInterface});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QVariantMap all = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        QVERIFY2(all.contains(name), qPrintable(all.keys().join(u", ")));
        QCOMPARE(signatureOf(all.value(name)), signature);

        if (value.isValid()) {
            QCOMPARE(single, value);
            QCOMPARE(all.value(name), value);
        }

        // Hosts that build their proxy from the item's own description find the same type.
        const QDBusMessage introspection = callItem(item, kSniPath, u"org.freedesktop.DBus.Introspectable"_s,
                                                    u"Introspect"_s);
        const QString xml = introspection.arguments().value(0).toString();
        // Compared as text, so the order of the attributes matters too: name, type, access, as Qt
        // writes them.
        const QString declared = u"<property name=\"%1\" type=\"%2\" access=\"read\""_s
                                     .arg(name, signature.toHtmlEscaped());
        QVERIFY2(xml.contains(declared), qPrintable(declared));
    }

    void toolTipCarriesTheTotal()
    {
        StatusItem item;
        item.setTitle(u" 1,55 млн ₽"_s);
        item.setAccessibleDescription(u"Investments"_s);

        const SniToolTip toolTip = qdbus_cast<SniToolTip>(property(item, kSniPath, kSniInterface, u"ToolTip"_s));
        QCOMPARE(toolTip.title, u"1,55 млн ₽"_s);
        QCOMPARE(toolTip.text, u"Investments"_s);
    }

    // ARGB32 in network byte order, not premultiplied, one light colour over transparency.
    void iconPixmapsAreLightTemplateImages()
    {
        StatusItem item;
        const SniPixmapList pixmaps = qdbus_cast<SniPixmapList>(property(item, kSniPath, kSniInterface, u"IconPixmap"_s));

        QList<int> sizes;
        for (const SniPixmap &pixmap : pixmaps) {
            QCOMPARE(pixmap.width, pixmap.height);
            // Four bytes per pixel and no padding at the end of a row: a 22 px image has exactly
            // 22 × 22 × 4 = 1936 bytes.
            QCOMPARE(pixmap.bytes.size(), qsizetype(pixmap.width) * pixmap.height * 4);
            sizes.append(pixmap.width);

            int opaque = 0;
            int transparent = 0;
            const auto *bytes = reinterpret_cast<const uchar *>(pixmap.bytes.constData());
            for (qsizetype i = 0; i < pixmap.bytes.size(); i += 4) {
                const int alpha = bytes[i];
                if (alpha == 0) {
                    ++transparent;
                    continue;
                }
                if (alpha == 255)
                    ++opaque;
                // Faint pixels are left out because their colour is imprecise. Rounding to 8 bits
                // while multiplied by alpha loses up to half a step, which at alpha 64 grows to
                // 0.5 × 255 / 64, about 2, when divided back; 3 is allowed. Colour still
                // multiplied by alpha would show as about 58 there instead of 230 (0xE6) and fail.
                if (alpha >= 64) {
                    for (int c = 1; c <= 3; ++c)
                        QVERIFY2(qAbs(int(bytes[i + c]) - 0xE6) <= 3,
                                 qPrintable(u"pixel %1 of the %2 px image has colour byte %3"_s.arg(i / 4).arg(pixmap.width).arg(bytes[i + c])));
                }
            }
            QVERIFY2(opaque > 0, "the symbol is drawn");
            // More than half must be fully clear: over 128 of the 256 pixels at 16 px.
            QVERIFY2(transparent > pixmap.width * pixmap.height / 2, "the background is clear");
        }
        // These four sizes are the minimum; further ones are welcome.
        for (int wanted : {16, 22, 24, 32})
            QVERIFY2(sizes.contains(wanted), qPrintable(u"no %1 px image"_s.arg(wanted)));
    }

    void iconPixmapsFollowThePanel_data()
    {
        QTest::addColumn<QList<bool>>("lightPanels"); // set one after the other, each after a read
        QTest::addColumn<QColor>("colour");
        // No switch at all: an item that has been told nothing about its panel draws for a dark
        // one.
        QTest::newRow("dark panel") << QList<bool>{} << ChartIcon::panelColor();
        QTest::newRow("light panel") << QList<bool>{true} << QColor(0x26, 0x26, 0x26);
        QTest::newRow("light, then dark again") << QList<bool>{true, false} << ChartIcon::panelColor();
    }

    // The symbol drawn straight with Qt SVG's renderer, its shapes tinted in `colour`.
    static QImage symbolDrawn(int size, const QColor &colour)
    {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(ChartIcon::symbolicSvg());
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        // SourceIn keeps the coverage already drawn, smoothed edges included, and replaces only
        // the colour. The fill therefore tints the symbol and leaves the background transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
        return image;
    }

    // The pixels are the symbol drawn in the panel's colour at each size, also when the panel's
    // brightness changes after a host has read them.
    void iconPixmapsFollowThePanel()
    {
        QFETCH(QList<bool>, lightPanels);
        QFETCH(QColor, colour);
        StatusItem item;
        SignalRecorder recorder;
        QVERIFY(host().connect(item.serviceName(), kSniPath, kSniInterface, u"NewIcon"_s, &recorder, SLOT(onNewIcon())));
        syncWithBus();
        for (bool light : lightPanels) {
            // The read comes before each change on purpose: if the item kept the images it made
            // for this read, the comparison below would find the old colour.
            QVERIFY(!qdbus_cast<SniPixmapList>(property(item, kSniPath, kSniInterface, u"IconPixmap"_s)).isEmpty());
            item.setLightPanel(light);
        }
        // One signal per change: 0, 1 and 2 for the three rows.
        QTRY_COMPARE(recorder.newIcon, lightPanels.size());

        const SniPixmapList pixmaps = qdbus_cast<SniPixmapList>(property(item, kSniPath, kSniInterface, u"IconPixmap"_s));
        QCOMPARE(pixmaps.size(), ChartIcon::sizes().size());
        for (const SniPixmap &pixmap : pixmaps) {
            // Drawing is done premultiplied, but the bytes on the bus are not, so the expected
            // image is converted before the two are compared.
            const QImage expected = symbolDrawn(pixmap.width, colour).convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(QSize(pixmap.width, pixmap.height), expected.size());
            const auto *bytes = reinterpret_cast<const uchar *>(pixmap.bytes.constData());
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x, bytes += 4) {
                    // The bytes come as alpha, red, green, blue, while qRgba takes alpha last. The
                    // comparison is exact, with no tolerance. `bytes` moves on by 4 per pixel and
                    // simply runs over from one row into the next.
                    const QRgb sent = qRgba(bytes[1], bytes[2], bytes[3], bytes[0]);
                    if (sent != expected.pixel(x, y))
                        QFAIL(qPrintable(u"pixel (%1, %2) of the %3 px image is %4, not %5"_s.arg(x).arg(y).arg(pixmap.width)
                                             .arg(sent, 8, 16, QChar(u'0')).arg(expected.pixel(x, y), 8, 16, QChar(u'0'))));
                }
            }
        }
    }

    void setTitleTellsThePanels()
    {
        StatusItem item;
        // Set before the panel subscribes, so that the change below starts from a known earlier
        // title and the recorder's counts begin with that change.
        item.setTitle(u" …"_s);
        SignalRecorder recorder;
        const QString service = item.serviceName();
        QVERIFY(host().connect(service, kSniPath, kSniInterface, u"XAyatanaNewLabel"_s, &recorder,
                               SLOT(onLabel(QString, QString))));
        QVERIFY(host().connect(service, kSniPath, kSniInterface, u"NewTitle"_s, &recorder, SLOT(onNewTitle())));
        QVERIFY(host().connect(service, kSniPath, kSniInterface, u"NewToolTip"_s, &recorder, SLOT(onNewToolTip())));
        syncWithBus();

        item.setTitle(u" 1,55 млн ₽"_s);
        QTRY_COMPARE(recorder.labels, (QList<QStringList>{{u"1,55 млн ₽"_s, u"1,55 млн ₽"_s}}));
        QTRY_COMPARE(recorder.newTitle, 1);
        QTRY_COMPARE(recorder.newToolTip, 1);
        // The program gets its title back as it set it, with the leading space; only what goes out
        // on the bus is trimmed.
        QCOMPARE(item.title(), u" 1,55 млн ₽"_s);
        QCOMPARE(property(item, kSniPath, kSniInterface, u"XAyatanaLabel"_s).toString(), u"1,55 млн ₽"_s);

        // The same title again says nothing new; the next change arrives right after the first.
        item.setTitle(u" 1,55 млн ₽"_s);
        item.setTitle(u" ⚠"_s);
        // Signals from one connection arrive in the order they were sent. Had the repeated title
        // been announced, it would be the second entry, and the check of the last label below
        // would find it there instead of "⚠".
        QTRY_COMPARE(recorder.labels.size(), 2);
        QCOMPARE(recorder.labels.last(), (QStringList{u"⚠"_s, u"⚠"_s}));
        QTRY_COMPARE(recorder.newTitle, 2);
        QCOMPARE(property(item, kSniPath, kSniInterface, u"Title"_s).toString(), u"⚠"_s);
    }

    void activateOverDBus_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("click point") << 10 << 20;
        QTest::newRow("no position") << 0 << 0;
    }

    void activateOverDBus()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        StatusItem item;
        QSignalSpy activated(&item, &StatusItem::activated);

        const QDBusMessage reply = callItem(item, kSniPath, kSniInterface, u"Activate"_s, {x, y});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // Checked right after the reply, so `activated` has to be emitted while the call is
        // handled, not from a later turn of the event loop.
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().toPoint(), QPoint(x, y));
    }

    // A host that hands out xdg-activation tokens (Plasma) provides one before each click; it
    // goes with that click's activation only.
    void activationTokenGoesWithTheNextClick_data()
    {
        QTest::addColumn<QString>("clickBefore");
        QTest::addColumn<QString>("expected");
        QTest::newRow("token, then Activate") << QString() << u"token-1"_s;
        QTest::newRow("token, SecondaryActivate, then Activate") << u"SecondaryActivate"_s << QString();
        QTest::newRow("token, Activate, then Activate") << u"Activate"_s << QString();
    }

    void activationTokenGoesWithTheNextClick()
    {
        QFETCH(QString, clickBefore);
        QFETCH(QString, expected);
        StatusItem item;
        QSignalSpy activated(&item, &StatusItem::activated);

        QCOMPARE(callItem(item, kSniPath, kSniInterface, u"ProvideXdgActivationToken"_s, {u"token-1"_s}).type(),
                 QDBusMessage::ReplyMessage);
        if (!clickBefore.isEmpty())
            QCOMPARE(callItem(item, kSniPath, kSniInterface, clickBefore, {5, 5}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(callItem(item, kSniPath, kSniInterface, u"Activate"_s, {5, 5}).type(), QDBusMessage::ReplyMessage);
        // The last emission belongs to the final Activate. With a click in between, the token is
        // already used up and the argument is empty; in the Activate row the first emission,
        // checked below, carried it.
        QCOMPARE(activated.last().at(1).toString(), expected);
        if (clickBefore == u"Activate"_s)
            QCOMPARE(activated.first().at(1).toString(), u"token-1"_s);
    }

    void contextMenuOverDBus()
    {
        StatusItem item;
        item.setMenuTexts(u"Open summary"_s, u"Quit"_s);
        QVERIFY(!item.menu()->isVisible());

        const QDBusMessage reply = callItem(item, kSniPath, kSniInterface, u"ContextMenu"_s, {30, 40});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // The reply does not have to wait for the menu: the item may show it after answering,
        // hence the QTRY.
        QTRY_VERIFY(item.menu()->isVisible());
        QStringList texts;
        for (const QAction *action : item.menu()->actions())
            texts.append(action->text());
        QCOMPARE(texts, (QStringList{u"Open summary"_s, u"Quit"_s}));
        item.menu()->hide();
    }

    void menuLayout_data()
    {
        QTest::addColumn<int>("parent"); // -1: the first entry
        QTest::addColumn<int>("depth");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QVariantMap>("parentProperties");
        QTest::addColumn<QStringList>("childLabels");
        QTest::addColumn<QStringList>("childKeys");

        const QVariantMap submenu{{u"children-display"_s, u"submenu"_s}};
        const QStringList both{u"Открыть сводку"_s, u"Выйти"_s};
        // The children are expected to have a label and nothing else. Properties at their protocol
        // default, such as being enabled and visible, are left out of the reply.
        QTest::newRow("whole menu") << 0 << -1 << QStringList() << submenu << both << QStringList{u"label"_s};
        QTest::newRow("one level") << 0 << 1 << QStringList() << submenu << both << QStringList{u"label"_s};
        QTest::newRow("root alone") << 0 << 0 << QStringList() << submenu << QStringList() << QStringList();
        // The filter applies to the root as well: with only "label" asked for, its
        // "children-display" is missing too.
        QTest::newRow("labels only") << 0 << -1 << QStringList{u"label"_s} << QVariantMap() << both
                                     << QStringList{u"label"_s};
        // An unknown name is no error. Both entries are still listed, without properties, so their
        // labels read as two empty strings.
        QTest::newRow("unknown property") << 0 << -1 << QStringList{u"icon-name"_s} << QVariantMap()
                                          << QStringList{QString(), QString()} << QStringList();
        QTest::newRow("an entry") << -1 << -1 << QStringList()
                                  << QVariantMap{{u"label"_s, u"Открыть сводку"_s}} << QStringList() << QStringList();
    }

    void menuLayout()
    {
        QFETCH(int, parent);
        QFETCH(int, depth);
        QFETCH(QStringList, names);
        QFETCH(QVariantMap, parentProperties);
        QFETCH(QStringList, childLabels);
        QFETCH(QStringList, childKeys);

        StatusItem item;
        item.setMenuTexts(u"Открыть сводку"_s, u"Выйти"_s);
        const DBusMenuLayoutItem whole = layout(item, 0, -1, {});
        QCOMPARE(whole.children.size(), 2);
        // Entry ids are the item's own choice, so the first entry's id is taken from a full
        // layout. This relies on ids staying the same between two requests.
        if (parent == -1)
            parent = whole.children.first().id;

        const DBusMenuLayoutItem root = layout(item, parent, depth, names);
        QCOMPARE(root.id, parent);
        QCOMPARE(root.properties, parentProperties);
        QStringList labels;
        QSet<int> ids;
        for (const DBusMenuLayoutItem &child : root.children) {
            labels.append(child.properties.value(u"label"_s).toString());
            QCOMPARE(QStringList(child.properties.keys()), childKeys);
            QVERIFY(child.children.isEmpty());
            // 0 is the root's id; an entry using it could not be addressed. The set below checks
            // that no two entries share an id.
            QVERIFY(child.id != 0);
            ids.insert(child.id);
        }
        QCOMPARE(labels, childLabels);
        QCOMPARE(ids.size(), labels.size());
    }

    void menuLayoutOfUnknownEntryIsAnError()
    {
        StatusItem item;
        QString error;
        // An item with two entries has no entry 99. The returned layout is empty and ignored; only
        // the error name counts.
        layout(item, 99, -1, {}, &error);
        QCOMPARE(error, u"org.freedesktop.DBus.Error.InvalidArgs"_s);
    }

    void menuEvents_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("group");
        QTest::addColumn<int>("activated");
        QTest::addColumn<int>("quit");

        QTest::newRow("open clicked") << 0 << u"clicked"_s << false << 1 << 0;
        QTest::newRow("quit clicked") << 1 << u"clicked"_s << false << 0 << 1;
        QTest::newRow("open hovered") << 0 << u"hovered"_s << false << 0 << 0;
        QTest::newRow("menu opened") << -1 << u"opened"_s << false << 0 << 0;
        QTest::newRow("open clicked, grouped") << 0 << u"clicked"_s << true << 1 << 0;
        QTest::newRow("quit clicked, grouped") << 1 << u"clicked"_s << true << 0 << 1;
    }

    // GNOME's extension opens the menu on one click: its first entry must open the panel (at the
    // cursor) and its last one quit.
    void menuEvents()
    {
        QFETCH(int, entry);
        QFETCH(QString, event);
        QFETCH(bool, group);
        QFETCH(int, activated);
        QFETCH(int, quit);

        StatusItem item;
        QSignalSpy activatedSpy(&item, &StatusItem::activated);
        QSignalSpy quitSpy(&item, &StatusItem::quitRequested);
        const DBusMenuLayoutItem root = layout(item, 0, -1, {});
        QCOMPARE(root.children.size(), 2);
        // -1 stands for the menu itself, whose id is 0; 0 and 1 pick the first and second entry of
        // the layout just read.
        const int id = entry < 0 ? 0 : root.children.at(entry).id;
        const QDBusVariant data(QVariant(0));

        QDBusMessage reply;
        if (group) {
            const DBusMenuEventList events{DBusMenuEvent{id, event, data, 0}};
            reply = callItem(item, u"/MenuBar"_s, kMenuInterface, u"EventGroup"_s, {QVariant::fromValue(events)});
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            // EventGroup returns the ids it did not find, so an empty list means that each event
            // was delivered.
            QCOMPARE(qdbus_cast<QList<int>>(reply.arguments().value(0)), QList<int>());
        } else {
            // `data` is wrapped as a QDBusVariant so that it travels as a variant, and the
            // timestamp is unsigned: together with the id and the event name that makes the
            // signature "isvu".
            reply = callItem(item, u"/MenuBar"_s, kMenuInterface, u"Event"_s,
                             {id, event, QVariant::fromValue(data), 0u});
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        }
        QCOMPARE(activatedSpy.count(), activated);
        // A menu event has no click position, so the signal carries a null point, which is how the
        // receiver can tell it from a click on the icon at a known place.
        if (activated)
            QCOMPARE(activatedSpy.first().first().toPoint(), QPoint());
        QCOMPARE(quitSpy.count(), quit);
    }

    void menuEventForUnknownEntry()
    {
        StatusItem item;
        QSignalSpy activatedSpy(&item, &StatusItem::activated);
        QSignalSpy quitSpy(&item, &StatusItem::quitRequested);

        const QDBusVariant data(QVariant(0));
        const QDBusMessage single = callItem(item, u"/MenuBar"_s, kMenuInterface, u"Event"_s,
                                             {77, u"clicked"_s, QVariant::fromValue(data), 0u});
        QCOMPARE(single.type(), QDBusMessage::ErrorMessage);

        const DBusMenuEventList events{DBusMenuEvent{77, u"clicked"_s, data, 0}};
        const QDBusMessage grouped = callItem(item, u"/MenuBar"_s, kMenuInterface, u"EventGroup"_s,
                                              {QVariant::fromValue(events)});
        // In a group an unknown id is not a D-Bus error: it is reported back in the list, so that
        // one stale entry does not reject the other events.
        QCOMPARE(qdbus_cast<QList<int>>(grouped.arguments().value(0)), QList<int>{77});
        QCOMPARE(activatedSpy.count() + quitSpy.count(), 0);
    }

    // The check entry that hides amounts: between the two others, ticked as the program says,
    // and a click on it asks for the opposite of what is ticked.
    void privacyEntry()
    {
        StatusItem item;
        item.setMenuTexts(u"Открыть сводку"_s, u"Выйти"_s);
        item.setPrivacyEntry(u"Скрыть суммы"_s, false);
        QSignalSpy toggled(&item, &StatusItem::privacyToggled);

        // Asks the item again on each use, so the checks see what a panel would read at that
        // moment and not an earlier copy.
        const auto entries = [&] { return layout(item, 0, -1, {}).children; };
        QStringList labels;
        for (const DBusMenuLayoutItem &child : entries())
            labels << child.properties.value(u"label"_s).toString();
        QCOMPARE(labels, (QStringList{u"Открыть сводку"_s, u"Скрыть суммы"_s, u"Выйти"_s}));
        const DBusMenuLayoutItem check = entries().at(1);
        QCOMPARE(check.properties.value(u"toggle-type"_s), QVariant(u"checkmark"_s));
        QCOMPARE(check.properties.value(u"toggle-state"_s), QVariant(0));

        const QDBusVariant data(QVariant(0));
        callItem(item, u"/MenuBar"_s, kMenuInterface, u"Event"_s, {check.id, u"clicked"_s, QVariant::fromValue(data), 0u});
        QCOMPARE(toggled.count(), 1);
        // The entry is unticked, so the click asks for true. The signal is only a request: the
        // item does not tick itself, and the program answers with setPrivacyEntry.
        QCOMPARE(toggled.first().first(), QVariant(true));
        // Nothing changes until the program sets the new state.
        QCOMPARE(entries().at(1).properties.value(u"toggle-state"_s), QVariant(0));

        item.setPrivacyEntry(u"Hide amounts"_s, true);
        QCOMPARE(entries().at(1).properties.value(u"toggle-state"_s), QVariant(1));
        QCOMPARE(entries().at(1).properties.value(u"label"_s), QVariant(u"Hide amounts"_s));
        // Uses the id read before the entry was changed, so changing text and state has to keep
        // the id; with a new id this click would reach nothing and the last request would still be
        // true.
        callItem(item, u"/MenuBar"_s, kMenuInterface, u"Event"_s, {check.id, u"clicked"_s, QVariant::fromValue(data), 0u});
        QCOMPARE(toggled.last().first(), QVariant(false));

        // The classic tray's menu has the same entry.
        QStringList local;
        for (const QAction *action : item.menu()->actions())
            local << action->text() + (action->isChecked() ? u" ✓"_s : QString());
        QCOMPARE(local, (QStringList{u"Открыть сводку"_s, u"Hide amounts ✓"_s, u"Выйти"_s}));
    }

    void menuTextsReachThePanel()
    {
        StatusItem item;
        // These texts are set before the panel subscribes, so that both entries really change
        // below and the first announcement is not counted.
        item.setMenuTexts(u"Открыть сводку"_s, u"Выйти"_s);
        SignalRecorder recorder;
        QVERIFY(host().connect(item.serviceName(), u"/MenuBar"_s, kMenuInterface, u"ItemsPropertiesUpdated"_s,
                               &recorder, SLOT(onItemsPropertiesUpdated(QDBusMessage))));
        syncWithBus();

        item.setMenuTexts(u"Open_summary"_s, u"Quit"_s);
        // dbusmenu reads "_" as a mnemonic marker: a literal one is doubled.
        const QStringList expected{u"Open__summary"_s, u"Quit"_s};
        // Two signals, one per changed entry. The loop below joins their entries, in order of
        // arrival, into one list.
        QTRY_COMPARE(recorder.updatedProperties.size(), 2);
        QStringList announced;
        for (const DBusMenuItemList &items : std::as_const(recorder.updatedProperties)) {
            for (const DBusMenuItem &entry : items)
                announced.append(entry.properties.value(u"label"_s).toString());
        }
        QCOMPARE(announced, expected);

        QStringList labels;
        for (const DBusMenuLayoutItem &child : layout(item, 0, -1, {}).children)
            labels.append(child.properties.value(u"label"_s).toString());
        QCOMPARE(labels, expected);
        QStringList local;
        for (const QAction *action : item.menu()->actions())
            local.append(action->text());
        // The doubling is for the bus only: the local menu shows the text as it was given.
        QCOMPARE(local, (QStringList{u"Open_summary"_s, u"Quit"_s}));
    }

    void menuProperties_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("Version") << u"Version"_s << u"u"_s << QVariant(3u);
        QTest::newRow("Status") << u"Status"_s << u"s"_s << QVariant(u"normal"_s);
        QTest::newRow("TextDirection") << u"TextDirection"_s << u"s"_s << QVariant(u"ltr"_s);
        QTest::newRow("IconThemePath") << u"IconThemePath"_s << u"as"_s << QVariant(QStringList());
    }

    void menuProperties()
    {
        QFETCH(QString, name);
        QFETCH(QString, signature);
        QFETCH(QVariant, value);
        StatusItem item;
        const QVariant read = property(item, u"/MenuBar"_s, kMenuInterface, name);
        QCOMPARE(signatureOf(read), signature);
        QCOMPARE(read, value);
    }

    // A panel that starts after the program (or restarts) gets the item, every time.
    void followsTheWatcher()
    {
        StatusItem item;
        QCOMPARE(item.backend(), StatusItem::Backend::None);
        // The count runs through the whole test: 1 when the first watcher comes, 2 when it goes at
        // the end of its scope, 3 when the second one comes.
        QSignalSpy backendChanged(&item, &StatusItem::backendChanged);

        {
            TestWatcher first;
            QVERIFY(first.start());
            QTRY_COMPARE(backendChanged.count(), 1);
            QCOMPARE(backendChanged.last().first().value<StatusItem::Backend>(), StatusItem::Backend::StatusNotifier);
            QCOMPARE(item.backend(), StatusItem::Backend::StatusNotifier);
            // Compared without waiting: by the time the item reports the new backend, the watcher
            // has already received its name.
            QCOMPARE(first.services, QStringList{item.registeredName()});
        }

        QTRY_COMPARE(backendChanged.count(), 2);
        QCOMPARE(backendChanged.last().first().value<StatusItem::Backend>(), StatusItem::Backend::None);
        QCOMPARE(item.backend(), StatusItem::Backend::None);

        TestWatcher second;
        QVERIFY(second.start());
        QTRY_COMPARE(second.services, QStringList{item.registeredName()});
        QTRY_COMPARE(backendChanged.count(), 3);
        QCOMPARE(item.backend(), StatusItem::Backend::StatusNotifier);
    }

    void refusedRegistrationFallsBack()
    {
        TestWatcher watcher(false);
        QVERIFY(watcher.start());
        StatusItem item;
        // The item counts on the watcher as soon as it sees one, before the registration is
        // answered. The spy below is attached before the event loop runs, so the change that
        // follows the refusal cannot be missed.
        QCOMPARE(item.backend(), StatusItem::Backend::StatusNotifier);
        QSignalSpy backendChanged(&item, &StatusItem::backendChanged);

        QTRY_COMPARE(backendChanged.count(), 1);
        QCOMPARE(item.backend(), StatusItem::Backend::None);
        QCOMPARE(watcher.services, QStringList());
    }
};

// The item has a QMenu, which needs a QApplication; QTEST_MAIN creates one when the test is built
// with Qt Widgets. The moc file is included after it because classes with Q_OBJECT are defined in
// this source file and not in a header.
QTEST_MAIN(TestStatusItem)
#include "tst_statusitem.moc"
