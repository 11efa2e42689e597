// One window program per user: the first start holds the lock and listens, a later one hands its
// request over and learns that it may end; what is left behind by an earlier program, and what is
// not this program's, never stands in the way. (The window program's own two starts are in
// tst_window_instance.)

#include "platform/single_instance.h"
#include "support/test_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

namespace {

// A later start, on a thread of its own: its hand-over waits in blocking calls, and the first
// instance answers on this thread's event loop.
class LaterStart : public QThread {
public:
    LaterStart(QString key, SingleInstance::Request request) : _key(std::move(key)), _request(request) {}
    std::atomic<int> role{-1};

protected:
    void run() override
    {
        SingleInstance later(_key);
        role = int(later.claim(_request, std::chrono::seconds(20)));
    }

private:
    QString _key;
    SingleInstance::Request _request;
};

int roleOf(SingleInstance::Role role)
{
    return int(role);
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    int keys = 0;
    QString freshKey() { return QStringLiteral("korvane-test-instance-%1").arg(++keys); }

private Q_SLOTS:
    void laterStartHandsItsRequestOver_data()
    {
        QTest::addColumn<SingleInstance::Request>("request");
        QTest::newRow("show") << SingleInstance::Request::Show;
        QTest::newRow("stay hidden") << SingleInstance::Request::StayHidden;
    }

    void laterStartHandsItsRequestOver()
    {
        QFETCH(SingleInstance::Request, request);
        const QString key = freshKey();
        SingleInstance first(key);
        QSignalSpy requested(&first, &SingleInstance::requested);
        QCOMPARE(first.claim(SingleInstance::Request::Show), SingleInstance::Role::First);

        LaterStart later(key, request);
        later.start();
        QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), 30'000);
        QCOMPARE(later.role.load(), roleOf(SingleInstance::Role::HandedOver));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().value<SingleInstance::Request>(), request);

        // A second later start is answered the same way.
        LaterStart again(key, SingleInstance::Request::Show);
        again.start();
        QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 30'000);
        QCOMPARE(again.role.load(), roleOf(SingleInstance::Role::HandedOver));
        QCOMPARE(requested.size(), 2);
    }

    // The socket is this user's alone, in the user's runtime folder.
    void socketIsOwnerOnly()
    {
        SingleInstance first(freshKey());
        QCOMPARE(first.claim(SingleInstance::Request::Show), SingleInstance::Role::First);
        const QFileInfo socket(first.socketName());
        QCOMPARE(socket.absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        QVERIFY(socket.exists());
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(socket.permissions() & others, QFileDevice::Permissions());
    }

    // Once the first one has ended, the next start is the first.
    void nextStartAfterTheEnd()
    {
        const QString key = freshKey();
        {
            SingleInstance first(key);
            QCOMPARE(first.claim(SingleInstance::Request::Show), SingleInstance::Role::First);
        }
        SingleInstance next(key);
        QSignalSpy requested(&next, &SingleInstance::requested);
        QCOMPARE(next.claim(SingleInstance::Request::Show), SingleInstance::Role::First);
        LaterStart later(key, SingleInstance::Request::Show);
        later.start();
        QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), 30'000);
        QCOMPARE(later.role.load(), roleOf(SingleInstance::Role::HandedOver));
        QCOMPARE(requested.size(), 1);
    }

    // Something left where the socket goes (a program that was killed leaves its socket file)
    // is replaced by the holder of the lock.
    void leftoverSocketIsReplaced()
    {
        const QString key = freshKey();
        const QString path = SingleInstance(key).socketName();
        {
            QFile leftover(path);
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
        SingleInstance first(key);
        QSignalSpy requested(&first, &SingleInstance::requested);
        QCOMPARE(first.claim(SingleInstance::Request::Show), SingleInstance::Role::First);
        LaterStart later(key, SingleInstance::Request::Show);
        later.start();
        QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), 30'000);
        QCOMPARE(later.role.load(), roleOf(SingleInstance::Role::HandedOver));
        QCOMPARE(requested.size(), 1);
    }

    // What another program of the user might send is not a request: dropped, nothing shown.
    void strangersAreNotRequests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("another word") << QByteArray("quit\n");
        QTest::newRow("no line end, too long") << QByteArray(200, 'x');
    }

    void strangersAreNotRequests()
    {
        QFETCH(QByteArray, bytes);
        SingleInstance first(freshKey());
        QSignalSpy requested(&first, &SingleInstance::requested);
        QCOMPARE(first.claim(SingleInstance::Request::Show), SingleInstance::Role::First);
        QLocalSocket stranger;
        stranger.connectToServer(first.socketName());
        QTRY_COMPARE(stranger.state(), QLocalSocket::ConnectedState);
        stranger.write(bytes);
        QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QLocalSocket::UnconnectedState, 10'000);
        QCOMPARE(stranger.readAll(), QByteArray());
        QCOMPARE(requested.size(), 0);
    }

    // A holder of the lock that never answers: the later start gives up rather than run beside it.
    void holderThatDoesNotAnswer()
    {
        const QString key = freshKey();
        SingleInstance first(key);
        QCOMPARE(first.claim(SingleInstance::Request::Show), SingleInstance::Role::First);
        // The first one's event loop is not run while the later start waits on this thread.
        SingleInstance later(key);
        QCOMPARE(later.claim(SingleInstance::Request::Show, std::chrono::milliseconds(1500)),
                 SingleInstance::Role::NoAnswer);
    }
};

KORVANE_TEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
